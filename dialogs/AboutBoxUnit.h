#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TAboutBox;
}

namespace ombrix {

// The about box: the program's icon, name and version. A click on the
// invisible shape in the panel's top-right corner shows the program's motto.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FunkyShapeMouseUp();
    void OKButtonClick();

    std::unique_ptr<Ui::TAboutBox> ui;
};

// The one about box of the program, created at start-up and reused.
inline TAboutBox* AboutBox = nullptr;

}  // namespace ombrix
