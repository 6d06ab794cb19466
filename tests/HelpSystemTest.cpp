// The help layer: the shipped help file and its topics, the help window, and
// how F1 and the help commands reach it.
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <vector>

#include "GuiTestSupport.h"
#include "HelpSystem.h"
#include "MessageDlg.h"

namespace ombrix {
namespace {

using test::CapturedMessages;

// Path of the help file that ships with the program, taken from the OMBRIX_HELP_FILE macro; every
// test below that reads or shows the real help uses it.
const QString kShippedHelpFile = QStringLiteral(OMBRIX_HELP_FILE);

// The text of the block that carries the anchor, or a null block.
QTextBlock AnchorBlock(const QTextDocument* document, const QString& anchor) {
    // Walks every block and, within each, every fragment, and returns the first block with a
    // fragment whose character format lists the anchor name; a default QTextBlock is invalid, so
    // callers check isValid() before reading its text.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().anchorNames().contains(anchor))
                return block;
        }
    }
    return {};
}

// True when the rectangle of a cursor at the block's start, which cursorRect gives in viewport
// coordinates, lies wholly inside the viewport, so the heading's first line is fully visible
// rather than merely present in the document.
bool BlockIsOnScreen(const QTextBrowser* browser, const QTextBlock& block) {
    const QRect where = browser->cursorRect(QTextCursor(block));
    return browser->viewport()->rect().contains(where);
}

// A help context number and the exact plain text expected in the block that carries anchor
// "context-<helpContext>".
struct Topic {
    int helpContext;
    const char* heading;
};

TEST(HelpWindow, ShowsEachTopicOfTheShippedHelpFileAtItsHeading) {
    // Out of document order, so that each topic needs a scroll of its own.
    const std::vector<Topic> topics = {
        {17, "A maximum of 255 images can be distilled at once."},
        {8, "The Input Files page"},
        {0, "Ombrix Help"},
        {15, "The List is already empty."},
        {11, "Choosing a folder of bitmaps"},
        {14, "There must be at least two input bitmaps."},
        {16, "No file name is selected. Highlight a file name and try again."},
        {21, "Changing the order of the list"},
        {20, "When a file cannot be read"},
        {23, "Stopping a run"},
        {22, "Choosing how the images are combined"},
        {24, "How each picture is brought onto the first"},
        {26, "The Preview & Save page"},
        {25, "The Work Log page"},
        {27, "Picture formats, read and saved"},
    };
    HelpWindow window;
    // Any message box raised while topics are shown is recorded instead of blocking; the test ends
    // by requiring none.
    CapturedMessages messages;
    for (const Topic& topic : topics) {
        SCOPED_TRACE(topic.helpContext);
        // For helpContext 17 this is "context-17"; the source fragment and the anchor search below
        // both use it.
        const QString anchor = QStringLiteral("context-%1").arg(topic.helpContext);

        // The same window is reused for every topic, so each ShowTopic must move both the source
        // and the scroll position away from the previous topic.
        ASSERT_TRUE(window.ShowTopic(kShippedHelpFile, topic.helpContext));

        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.Browser()->source().fragment(), anchor);
        const QTextBlock heading = AnchorBlock(window.Browser()->document(), anchor);
        ASSERT_TRUE(heading.isValid());
        EXPECT_EQ(heading.text(), topic.heading);
        EXPECT_TRUE(BlockIsOnScreen(window.Browser(), heading));
    }
    EXPECT_TRUE(messages.boxes.empty());
}

TEST(HelpWindow, TheContentsLinksToEveryTopic) {
    QFile file(kShippedHelpFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // The contents is the part before the first topic.
    const QString contents = html.section(QStringLiteral("<hr>"), 0, 0);
    // Captures the whole anchor name, e.g. "context-8", so it can be searched for as
    // href="#context-8" in the contents.
    const QRegularExpression anchor(QStringLiteral(R"re(<a name="(context-\d+)">)re"));
    int topics = 0;
    for (const QRegularExpressionMatch& match : anchor.globalMatch(html)) {
        const QString name = match.captured(1);
        // context-0 is the contents' own heading ("Ombrix Help" in the first test), so it needs no
        // link to itself.
        if (name == QLatin1String("context-0"))
            continue;
        ++topics;
        EXPECT_TRUE(contents.contains(QStringLiteral("href=\"#%1\"").arg(name))) << name.toStdString();
    }
    // A lower bound guards against the regular expression matching nothing and the loop passing
    // vacuously.
    EXPECT_GE(topics, 8);
}

// Every topic of the shipped file says something beyond its heading, and
// every link in it, followed, shows a topic that is there.
TEST(HelpWindow, EveryTopicHasTextAndEveryLinkInItLeadsToATopic) {
    QFile file(kShippedHelpFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // Here only the number is captured, since it is passed to ShowTopic as the help context.
    const QRegularExpression anchor(QStringLiteral(R"re(<a name="context-(\d+)">)re"));
    const QRegularExpression link(QStringLiteral(R"re(href="([^"]*)")re"));
    HelpWindow window;
    CapturedMessages messages;
    int topics = 0;
    int links = 0;
    for (const QRegularExpressionMatch& match : anchor.globalMatch(html)) {
        const int helpContext = match.captured(1).toInt();
        SCOPED_TRACE(helpContext);
        ++topics;
        // A topic runs from its heading to the next rule, or the end.
        const qsizetype end = html.indexOf(QStringLiteral("<hr>"), match.capturedEnd());
        const QString topic = html.mid(match.capturedStart(), end < 0 ? -1 : end - match.capturedStart());
        QTextDocument shown;
        shown.setHtml(topic);
        // Rendering through QTextDocument drops the markup; with empty lines skipped, a topic of
        // only a heading yields one line and fails.
        const QStringList lines = shown.toPlainText().split(u'\n', Qt::SkipEmptyParts);
        EXPECT_GE(lines.size(), 2) << "a heading and nothing under it";

        for (const QRegularExpressionMatch& target : link.globalMatch(topic)) {
            const QUrl href(target.captured(1));
            SCOPED_TRACE(href.toString().toStdString());
            ++links;
            // Showing the topic again before each link resets the source, so every link is
            // resolved from the topic that contains it and not from where the previous link led.
            ASSERT_TRUE(window.ShowTopic(kShippedHelpFile, helpContext));
            // Only a bare fragment such as "#context-11" passes: relative and with an empty path,
            // so resolving it keeps the help file and changes only the fragment.
            ASSERT_TRUE(href.isRelative() && href.path().isEmpty()) << "a link out of the help file";
            window.Browser()->setSource(window.Browser()->source().resolved(href));
            EXPECT_EQ(window.Browser()->source().fragment(), href.fragment());
            const QTextBlock heading = AnchorBlock(window.Browser()->document(), href.fragment());
            ASSERT_TRUE(heading.isValid());
            EXPECT_TRUE(BlockIsOnScreen(window.Browser(), heading));
        }
    }
    EXPECT_GE(topics, 16);
    // Requires on average at least one link per topic, counted over every topic, not one in each.
    EXPECT_GE(links, topics);
    EXPECT_TRUE(messages.boxes.empty());
}

TEST(HelpWindow, TheLimitTopicExplainsBothFormsOfTheMessage) {
    HelpWindow window;
    ASSERT_TRUE(window.ShowTopic(kShippedHelpFile, 17));
    EXPECT_TRUE(window.Browser()->document()->toPlainText().contains(
        "A maximum of 255 images can be distilled at once. File names in excess will be removed from the list."));
}

TEST(HelpWindow, AnUnknownTopicIsReportedAndTheContentsShown) {
    HelpWindow window;
    CapturedMessages messages;

    // ShowTopic still returns true for an unknown context: the error is reported, and the window
    // is shown at the contents instead.
    ASSERT_TRUE(window.ShowTopic(kShippedHelpFile, 99));

    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Error);
    EXPECT_TRUE(messages.boxes[0].text.contains("help context 99"));
    EXPECT_TRUE(messages.boxes[0].text.contains(QDir::toNativeSeparators(kShippedHelpFile)));
    EXPECT_EQ(window.Browser()->source().fragment(), "context-0");
    EXPECT_TRUE(window.isVisible());
}

TEST(HelpWindow, AMissingHelpFileIsNamedInAnErrorAndNoWindowOpens) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder exists but holds no file of that name, so the path is certain to be missing.
    const QString missing = dir.filePath(QLatin1String(kHelpFileName));
    HelpWindow window;
    CapturedMessages messages;

    EXPECT_FALSE(window.ShowTopic(missing, 8));

    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_EQ(messages.boxes[0].type, MsgDlgType::Error);
    // Only an OK button is expected on this box.
    EXPECT_EQ(messages.boxes[0].buttons, MsgDlgButtons::OK);
    EXPECT_TRUE(messages.boxes[0].text.contains(QDir::toNativeSeparators(missing)));
    EXPECT_FALSE(window.isVisible());
}

// Help asked for over a modal box is never modal itself: the box still
// answers, Esc or Close gets out of help, and help outlives the box without
// blocking the window beneath.
TEST(HelpWindow, OverAModalBoxBothAnswerAndHelpStaysOnItsOwnAfterIt) {
    QWidget main;
    main.setGeometry(10, 10, 200, 100);
    main.show();
    HelpWindow window;
    QDialog modal(&main);
    auto* ok = new QPushButton(QStringLiteral("OK"), &modal);
    QObject::connect(ok, &QPushButton::clicked, &modal, &QDialog::accept);
    // Application-modal, so the help window opened next would be blocked if it were itself owned
    // by or beneath this dialog.
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);

    ASSERT_TRUE(window.ShowTopic(kShippedHelpFile, 11));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), &modal);
    // Compares frame edges, so the help window must start to the right of the main window's right
    // edge, not merely overlap it.
    EXPECT_GT(window.frameGeometry().left(), main.frameGeometry().right()) << "opens beside the main window";

    QTest::keyClick(window.Browser(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    // Help is reopened after Esc so that the rest of the test checks it stays up once the modal
    // box it was asked from has closed.
    ASSERT_TRUE(window.ShowTopic(kShippedHelpFile, 11));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(modal.result(), QDialog::Accepted);
    EXPECT_FALSE(modal.isVisible());

    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.parentWidget(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The last button whose text is "Close" is taken; the assertion below fails if the help window
    // has none.
    QPushButton* close = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Close"))
            close = button;
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

// Replaces the help layer's viewer for as long as it lives.
class CapturedHelpRequests {
public:
    // Swaps in a handler that records each request, keeping the handler it replaced so the
    // destructor can put it back; requests go into the vector rather than to a viewer.
    CapturedHelpRequests()
        : previous_(SetHelpRequestHandler([this](const HelpRequest& request) { requests.push_back(request); })) {}
    ~CapturedHelpRequests() { SetHelpRequestHandler(previous_); }

    std::vector<HelpRequest> requests;

private:
    HelpRequestHandler previous_;
};

TEST(HelpCommands, AskForTheHelpFileBesideTheProgramAtTheirTopic) {
    CapturedHelpRequests help;
    // Installed with the capture already in place, so the three calls below reach the recording
    // handler.
    InstallHelpSystem();

    ShowHelpContents();
    ShowHelpContext(14);  // what F1 on a message box does
    ShowHelpTopic(17);
    // Empties the context handler again, as the F1 test also does after each key, so no handler
    // set here outlives this test.
    SetHelpContextHandler({});

    // The expected file is QZHELP.HLP in the running executable's folder; request 0 uses
    // kHelpContents, the others the numbers passed.
    const QString besideProgram = QDir(QCoreApplication::applicationDirPath()).filePath("QZHELP.HLP");
    ASSERT_EQ(help.requests.size(), 3u);
    EXPECT_EQ(help.requests[0].helpContext, kHelpContents);
    EXPECT_EQ(help.requests[1].helpContext, 14);
    EXPECT_EQ(help.requests[2].helpContext, 17);
    for (const HelpRequest& request : help.requests)
        EXPECT_EQ(request.helpFile, besideProgram);
}

TEST(HelpCommands, WithoutAHelpFileBesideTheProgramTheMessageNamesWhereItWasLookedFor) {
    // The tests' folder has no help file; the program's folder has one (see below).
    ASSERT_FALSE(QFile::exists(HelpFilePath()));
    // This test has no CapturedHelpRequests, so the request goes through whatever handler is in
    // place; the one error box must name the full native path looked for.
    CapturedMessages messages;

    ShowHelpTopic(8);

    ASSERT_EQ(messages.boxes.size(), 1u);
    EXPECT_TRUE(messages.boxes[0].text.contains(QDir::toNativeSeparators(HelpFilePath())));
    EXPECT_FALSE(ApplicationHelpWindow()->isVisible());
}

TEST(HelpCommands, TheHelpFileIsLookedForBesideTheProgramThenInTheInstalledDataFolder) {
    // An installed tree: bin/ombrix and share/ombrix/QZHELP.HLP.
    struct Case {
        const char* what;
        bool beside;
        bool installed;
        const char* found;
    };
    // Both folders are always made, so only the presence of the two copies differs; e.g. "an
    // installed tree" copies only into share/ombrix and expects root/share/ombrix/QZHELP.HLP,
    // while "neither" still expects the bin path, to be named in the error.
    for (const Case& c : {Case{"a build tree", true, false, "bin/QZHELP.HLP"},
                          Case{"an installed tree", false, true, "share/ombrix/QZHELP.HLP"},
                          Case{"both: the one beside the program", true, true, "bin/QZHELP.HLP"},
                          Case{"neither: the one beside the program is named", false, false, "bin/QZHELP.HLP"}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(root.path()).mkpath("share/ombrix"));
        if (c.beside) {
            ASSERT_TRUE(QFile::copy(kShippedHelpFile, root.filePath("bin/QZHELP.HLP")));
        }
        if (c.installed) {
            ASSERT_TRUE(QFile::copy(kShippedHelpFile, root.filePath("share/ombrix/QZHELP.HLP")));
        }
        EXPECT_EQ(HelpFileFor(root.filePath("bin")), root.filePath(c.found));
    }
}

TEST(HelpCommands, TheBuildPutsTheHelpFileBesideTheProgram) {
    // String-literal concatenation gives the path of the copy beside the built program; it must
    // match the shipped file byte for byte.
    QFile built(QStringLiteral(OMBRIX_PROGRAM_DIR "/QZHELP.HLP"));
    QFile shipped(kShippedHelpFile);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(built.readAll(), shipped.readAll());
}

// A widget, the key and modifiers sent to it, and the help contexts that key must request, in
// order; an empty list means no help is asked for.
struct KeyCase {
    const char* what;
    QWidget* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<int> expected;
};

TEST(SetHelpContext, F1AsksForTheContextNearestTheFocus) {
    QWidget page;
    auto* ownTopic = new QPushButton("own", &page);
    auto* pageTopic = new QPushButton("page's", &page);
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(ownTopic);
    layout->addWidget(pageTopic);
    SetHelpContext(&page, 8);
    SetHelpContext(ownTopic, 5);
    // Expects 11, not 5, for ownTopic.
    SetHelpContext(ownTopic, 11);  // a second call replaces the first

    const std::vector<KeyCase> cases = {
        {"a control with its own context", ownTopic, Qt::Key_F1, Qt::NoModifier, {11}},
        {"a control without one asks for its parent's", pageTopic, Qt::Key_F1, Qt::NoModifier, {8}},
        {"the parent itself", &page, Qt::Key_F1, Qt::NoModifier, {8}},
        {"Shift+F1 is not help", ownTopic, Qt::Key_F1, Qt::ShiftModifier, {}},
        {"other keys are not help", ownTopic, Qt::Key_F2, Qt::NoModifier, {}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> asked;
        // The handler is set and cleared around each key, so asked holds only the requests caused
        // by that one key press.
        SetHelpContextHandler([&](int context) { asked.push_back(context); });
        QTest::keyClick(c.target, c.key, c.modifiers);
        SetHelpContextHandler({});
        EXPECT_EQ(asked, c.expected);
    }
}

}  // namespace
}  // namespace ombrix
