#include "AboutBoxUnit.h"

#include <QEvent>

#include "MessageDlg.h"
#include "OmbrixVersion.h"
#include "ScreenPlacement.h"
#include "ui_AboutBoxUnit.h"

namespace ombrix {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutBox>()) {
    ui->setupUi(this);
    ui->Version->setText(QString::fromLatin1(kOmbrixVersion));
    // The panel is the colour of a text field (white in a light scheme), and
    // its texts take the colour that goes with it, so that they can be read in
    // every colour scheme.
    ui->Panel1->setBackgroundRole(QPalette::Base);
    ui->ProductName->setForegroundRole(QPalette::Text);
    ui->Version->setForegroundRole(QPalette::Text);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    CenterOnScreen(*this);
    ui->FunkyShape->installEventFilter(this);
    connect(ui->OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

TAboutBox::~TAboutBox() = default;

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->FunkyShape && event->type() == QEvent::MouseButtonRelease) {
        FunkyShapeMouseUp();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::FunkyShapeMouseUp() {
    MessageDlg(QStringLiteral("Many pictures go in; one quiet picture comes out."), MsgDlgType::Plain,
               MsgDlgButtons::OK, 0);
}

void TAboutBox::OKButtonClick() {
    accept();
}

}  // namespace ombrix
