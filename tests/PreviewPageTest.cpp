// The Preview page of the main window: zoom and pan, a frame in place of the
// result, and the result as it builds up during a run.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "BitmapImage.h"
#include "BitmapView.h"
#include "DistillRun.h"
#include "GuiTestSupport.h"
#include "MainUnit.h"
#include "PlainPath.h"
#include "PreviewPane.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

constexpr int kRunTimeoutMs = 60000;

class PreviewPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        form_ = std::make_unique<TMainForm>();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    template <class T>
    T* Child(const char* name) const {
        return test::NamedChild<T>(*form_, name);
    }
    PreviewPane* Pane() const { return Child<PreviewPane>("ScrollBox1"); }
    BitmapView* View() const { return Child<BitmapView>("Image1"); }
    QString Facts() const { return Child<QLabel>("LabelPreviewFacts")->text(); }
    QPushButton* Distill() const { return Child<QPushButton>("ButtonDistill"); }
    void ShowPreviewPage() const {
        Child<QTabWidget>("PageControl1")->setCurrentWidget(Child<QWidget>("TSPreviewSave"));
    }
    QPoint Scrolled() const { return {Pane()->horizontalScrollBar()->value(), Pane()->verticalScrollBar()->value()}; }

    QString Write(const QString& name, const Bitmap& bitmap) { return test::WriteBmp(dir_, name, bitmap); }

    // Runs the files through the window, and shows the Preview page.
    void Run(const QStringList& files) {
        form_->AddInputFiles(files);
        QTest::mouseClick(Distill(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return Distill()->isEnabled(); }, kRunTimeoutMs));
        ShowPreviewPage();
    }

    // Runs a picture of noise with itself: the result is the picture.
    Bitmap RunNoise(int width, int height) {
        const Bitmap noise = test::RandomBitmap(random_, width, height, PixelFormat::Rgb24);
        const QString file = Write(QStringLiteral("noise.bmp"), noise);
        Run({file, file});
        return noise;
    }

    QTemporaryDir dir_;
    std::mt19937 random_{20261216};
    std::unique_ptr<TMainForm> form_;
    test::CapturedMessages messages_;
};

// Every shown pixel of the view at zoom, in the area grabbed, is the
// picture's pixel under its centre.
void ExpectShownAtZoom(const BitmapView& view, const Bitmap& picture, double zoom) {
    const QImage shown = const_cast<BitmapView&>(view).grab().toImage();
    const QImage pixels = ToQImage(picture);
    ASSERT_EQ(shown.size(), QSize(ZoomedSide(picture.Width(), zoom), ZoomedSide(picture.Height(), zoom)));
    for (int y = 0; y < shown.height(); y += 7)
        for (int x = 0; x < shown.width(); x += 5) {
            const int px = std::min(picture.Width() - 1, static_cast<int>((x + 0.5) / zoom));
            const int py = std::min(picture.Height() - 1, static_cast<int>((y + 0.5) / zoom));
            ASSERT_EQ(shown.pixel(x, y), pixels.pixel(px, py)) << x << "," << y << " at " << zoom;
        }
}

TEST_F(PreviewPageTest, KeysZoomAndTheResultIsShownAsItIs) {
    const Bitmap result = RunNoise(300, 200);
    // As it always opened: at 100 %, its top left corner in the corner.
    EXPECT_EQ(View()->size(), QSize(300, 200));
    EXPECT_EQ(Scrolled(), QPoint(0, 0));
    EXPECT_EQ(Facts(), QStringLiteral("Result: 300 × 200, 8-bit colour · 100 %"));

    struct Step {
        Qt::Key key;
        double zoom;
        const char* shown;
    };
    const Step steps[] = {{Qt::Key_Plus, 1.5, "150 %"},
                          {Qt::Key_Plus, 2, "200 %"},
                          {Qt::Key_1, 1, "100 %"},
                          {Qt::Key_Minus, 2.0 / 3, "67 %"},
                          {Qt::Key_Equal, 1, "100 %"}};
    for (const Step& step : steps) {
        QTest::keyClick(Pane(), step.key);
        EXPECT_DOUBLE_EQ(View()->Zoom(), step.zoom);
        EXPECT_TRUE(Facts().endsWith(QString::fromUtf8(step.shown))) << Facts().toStdString();
        ExpectShownAtZoom(*View(), result, step.zoom);
    }

    // Fit: the whole picture, as large as the pane holds it.
    QTest::keyClick(Pane(), Qt::Key_0);
    const QSize room = Pane()->maximumViewportSize();
    EXPECT_TRUE(View()->width() <= room.width() && View()->height() <= room.height());
    EXPECT_TRUE(View()->width() >= room.width() - 1 || View()->height() >= room.height() - 1);
    EXPECT_TRUE(Facts().contains(QStringLiteral("fit, ")));
    ExpectShownAtZoom(*View(), result, View()->Zoom());
    // Zooming leaves fit; a zoom beyond the last step stays there.
    QTest::keyClick(Pane(), Qt::Key_Plus);
    EXPECT_FALSE(Pane()->Fits());
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(Pane(), Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(View()->Zoom(), 32);
    // The picture itself is as the run left it.
    EXPECT_EQ(View()->Picture(), result);
}

TEST_F(PreviewPageTest, TheWheelZoomsAroundThePointerAndDraggingPans) {
    RunNoise(300, 200);
    QTest::keyClick(Pane(), Qt::Key_Plus);
    QTest::keyClick(Pane(), Qt::Key_Plus);
    ASSERT_DOUBLE_EQ(View()->Zoom(), 2);

    // The picture's point under the pointer stays under it, zooming in and out.
    QWidget* viewport = Pane()->viewport();
    const QPoint pointer(170, 90);
    for (const int turn : {120, 120, -120}) {
        const QPointF before = QPointF(pointer - View()->pos()) / View()->Zoom();
        QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer), QPoint(), QPoint(0, turn), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        const QPointF after = QPointF(pointer - View()->pos()) / View()->Zoom();
        EXPECT_NEAR(after.x(), before.x(), 1.0 / View()->Zoom() + 1e-9) << turn;
        EXPECT_NEAR(after.y(), before.y(), 1.0 / View()->Zoom() + 1e-9) << turn;
    }
    EXPECT_DOUBLE_EQ(View()->Zoom(), 3);

    // Dragging moves the picture with the pointer, as far as it goes.
    const QPoint start = Scrolled();
    QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(View(), QPoint(160, 130));
    QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 130));
    EXPECT_EQ(Scrolled(), start + QPoint(40, 20));
    EXPECT_TRUE(Pane()->hasFocus());
    QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(View(), QPoint(200 + 5000, 150 + 5000));
    QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, QPoint(200 + 5000, 150 + 5000));
    EXPECT_EQ(Scrolled(), QPoint(0, 0));
}

TEST_F(PreviewPageTest, AFrameShowsInPlaceOfTheResultAtTheSameZoomAndPlace) {
    const Bitmap first = test::RandomBitmap(random_, 300, 200, PixelFormat::Rgb24);
    const Bitmap second = test::RandomBitmap(random_, 300, 200, PixelFormat::Rgb24);
    const Bitmap small = test::RandomBitmap(random_, 150, 100, PixelFormat::Rgb24);
    const QString damaged = dir_.filePath(QStringLiteral("damaged.bmp"));
    ASSERT_TRUE(QFile(Write(QStringLiteral("copy.bmp"), small)).copy(damaged));
    ASSERT_TRUE(QFile::resize(damaged, 60));
    Run({Write(QStringLiteral("first.bmp"), first), Write(QStringLiteral("second.bmp"), second),
         Write(QStringLiteral("small.bmp"), small), damaged});
    const Bitmap result = View()->Picture();

    auto* box = Child<QComboBox>("ComboBoxFrame");
    auto* compare = Child<QCheckBox>("CheckBoxCompare");
    ASSERT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(1), QStringLiteral("second.bmp"));
    ASSERT_TRUE(compare->isEnabled());
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(Pane(), Qt::Key_Plus);
    Pane()->horizontalScrollBar()->setValue(120);
    Pane()->verticalScrollBar()->setValue(70);
    const QPoint place = Scrolled();
    ASSERT_EQ(place, QPoint(120, 70));

    box->setCurrentIndex(1);
    compare->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Pane()->FrameArrived(); }));
    EXPECT_EQ(View()->Picture(), second);
    EXPECT_DOUBLE_EQ(View()->Zoom(), 3);
    EXPECT_EQ(Scrolled(), place);
    EXPECT_TRUE(Facts().startsWith(QStringLiteral("second.bmp: 300 × 200"))) << Facts().toStdString();

    // A frame of another size is drawn onto the result's, each of its pixels
    // on the result's pixels it goes into.
    box->setCurrentIndex(2);
    box->activated(2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Pane()->FrameArrived(); }));
    ASSERT_EQ(View()->Picture().Width(), 300);
    for (int y = 0; y < 200; y += 9)
        for (int x = 0; x < 300; x += 7)
            ASSERT_EQ(View()->Picture().Pixel(x, y), small.Pixel(x / 2, y / 2)) << x << "," << y;
    EXPECT_TRUE(Facts().contains(QStringLiteral("(drawn from 150 × 100)")));

    // A frame that cannot be read says so, naming it, and shows nothing new.
    box->setCurrentIndex(3);
    box->activated(3);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Pane()->FrameArrived(); }));
    EXPECT_TRUE(Facts().startsWith(QStringLiteral("damaged.bmp could not be read: "))) << Facts().toStdString();
    EXPECT_TRUE(messages_.boxes.empty());

    compare->setChecked(false);
    EXPECT_EQ(View()->Picture(), result);
    EXPECT_EQ(Scrolled(), place);
    EXPECT_TRUE(Facts().startsWith(QStringLiteral("Result: ")));
}

TEST_F(PreviewPageTest, TheListsSelectedEntryIsTheFrameOffered) {
    const QString a = Write(QStringLiteral("a.bmp"), test::SolidBitmap(4, 3, kWhite));
    const QString b = Write(QStringLiteral("b.bmp"), test::SolidBitmap(4, 3, 0));
    form_->AddInputFiles({a, b});
    Child<QListWidget>("ListBoxInput")->setCurrentRow(1);
    ShowPreviewPage();
    EXPECT_EQ(Child<QComboBox>("ComboBoxFrame")->currentText(), QStringLiteral("b.bmp"));
    // With no result yet, the frame shows at its own size.
    Child<QCheckBox>("CheckBoxCompare")->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Pane()->FrameArrived(); }));
    EXPECT_EQ(View()->Picture(), test::SolidBitmap(4, 3, 0));
}

// During a run the page shows the result so far, asked for only while the page
// is shown; at the end, the run's result as it is saved.
TEST_F(PreviewPageTest, ARunShowsItsResultSoFarWhileThePageIsShown) {
    if (PlainPathForced())
        GTEST_SKIP() << "the plain path combines every image at the end and hands out nothing on the way";
    // Pictures of one band: what the page shows is always whole.
    constexpr int kImages = 60;
    QStringList files;
    for (int i = 0; i < kImages; ++i)
        files << Write(QStringLiteral("f%1.bmp").arg(i), test::RandomBitmap(random_, 64, 48, PixelFormat::Rgb24));
    form_->AddInputFiles(files);
    auto* timer = Child<QTimer>("LiveResultTimer");

    QTest::mouseClick(Distill(), Qt::LeftButton);
    EXPECT_FALSE(timer->isActive());  // the run opens the Work Log page
    ShowPreviewPage();
    EXPECT_TRUE(timer->isActive());
    std::vector<std::pair<Bitmap, QString>> shownSoFar;
    // The run waits for the window at every file, and the timer's tick comes
    // at every turn here rather than when its time is up: however fast the
    // machine, the page takes each result so far the run hands out.
    while (!Distill()->isEnabled()) {
        QCoreApplication::processEvents();
        if (timer->isActive())
            QMetaObject::invokeMethod(timer, "timeout");
        if (Facts().startsWith(QStringLiteral("Result so far")) &&
            (shownSoFar.empty() || shownSoFar.back().second != Facts()))
            shownSoFar.emplace_back(View()->Picture(), Facts());
    }
    EXPECT_FALSE(timer->isActive());

    ASSERT_FALSE(shownSoFar.empty());
    for (const auto& [picture, facts] : shownSoFar) {
        SCOPED_TRACE(facts.toStdString());
        bool counted = false;
        const int images = facts.section(u'(', 1).section(u' ', 0, 0).toInt(&counted);
        ASSERT_TRUE(counted && images > 0 && images <= kImages);
        NameListHost host(files.mid(0, images));
        Bitmap combined;
        DistillToEnd(host, combined);
        EXPECT_EQ(picture, combined);
    }
    NameListHost host(files);
    Bitmap result;
    DistillToEnd(host, result);
    EXPECT_EQ(View()->Picture(), result);
    EXPECT_TRUE(Facts().startsWith(QStringLiteral("Result: 64 × 48")));
}

}  // namespace
}  // namespace ombrix
