#include "JPEGDlgUnit.h"

#include "ui_JPEGDlgUnit.h"

#include "HelpSystem.h"

namespace ombrix {
namespace {

constexpr int kJpegOptionsHelpContext = 27;

}  // namespace

TFormJPEG::TFormJPEG(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TFormJPEG>()) {
    ui->setupUi(this);
    SetHelpContext(this, kJpegOptionsHelpContext);
    connect(ui->TrackBarQuality, &QSlider::valueChanged, this, &TFormJPEG::TrackBarQualityChange);
    connect(ui->OKButton, &QPushButton::clicked, this, &TFormJPEG::OKButtonClick);
    connect(ui->CancelButton, &QPushButton::clicked, this, &TFormJPEG::CancelButtonClick);
    TrackBarQualityChange(ui->TrackBarQuality->value());
}

TFormJPEG::~TFormJPEG() = default;

JpegOptions TFormJPEG::Options() const {
    return JpegOptions{ui->TrackBarQuality->value(), ui->CheckBoxProgressive->isChecked()};
}

void TFormJPEG::TrackBarQualityChange(int value) {
    ui->EditQuality->setText(QString::number(value));
}

void TFormJPEG::OKButtonClick() {
    accept();
}

void TFormJPEG::CancelButtonClick() {
    reject();
}

}  // namespace ombrix
