#pragma once

#include <QDialog>
#include <memory>

#include "ImageFile.h"

namespace Ui {
class TFormJPEG;
}

namespace ombrix {

// The options of a JPEG save: quality (1 to 100, shown beside the slider) and
// progressive encoding. Created once, so that it keeps the last choice.
class TFormJPEG : public QDialog {
    Q_OBJECT

public:
    explicit TFormJPEG(QWidget* parent = nullptr);
    ~TFormJPEG() override;

    JpegOptions Options() const;

private:
    void TrackBarQualityChange(int value);
    void OKButtonClick();
    void CancelButtonClick();

    std::unique_ptr<Ui::TFormJPEG> ui;
};

}  // namespace ombrix
