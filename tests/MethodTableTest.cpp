// The method table is the one place that knows the methods: the window's
// Method box and its help topics, and the tool's help, method names and
// option checks, all follow it.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CombineMethod.h"
#include "GuiTestSupport.h"
#include "HelpSystem.h"
#include "MainUnit.h"
#include "MessageDlg.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct ToolRun {
    int exitCode;
    QStringList out;
    QString err;
};

ToolRun RunTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return {process.exitCode(), out.split(u'\n', Qt::SkipEmptyParts),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// The help file's topic of helpContext, from its anchor to the next topic.
QString HelpTopic(int helpContext) {
    QFile file(QStringLiteral(OMBRIX_HELP_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString html = QString::fromUtf8(file.readAll());
    const qsizetype start = html.indexOf(QStringLiteral("<a name=\"context-%1\">").arg(helpContext));
    if (start < 0)
        return {};
    return html.mid(start, html.indexOf(QStringLiteral("<a name=\"context-"), start + 1) - start);
}

// The second line of the log of a run by method: the method's name and each
// of its settings at its default, but for the default method, whose run
// starts at once with its first file.
QString SecondLogLine(const MethodInfo& method, const QString& firstFile) {
    if (method.method == CombineOptions{}.method)
        return QStringLiteral("Reading ") + firstFile;
    QString line = QStringLiteral("Method: ") + Text(method.name);
    for (const MethodSetting* setting : method.settings)
        line += QStringLiteral(", %1 %2").arg(Text(setting->option), Text(SettingText(*setting, setting->byDefault)));
    return line;
}

class MethodTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousMessageHandler_ = SetMessageHandler([this](const MessageRequest& request) {
            messages_ << request.text;
            return MsgDlgResult::OK;
        });
        previousHelpHandler_ =
            SetHelpRequestHandler([this](const HelpRequest& request) { topics_.push_back(request); });
        InstallHelpSystem();
        form_ = std::make_unique<TMainForm>();
        MainForm = form_.get();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    void TearDown() override {
        form_.reset();
        MainForm = nullptr;
        SetHelpContextHandler({});
        SetHelpRequestHandler(previousHelpHandler_);
        SetMessageHandler(previousMessageHandler_);
    }

    template <class T>
    T* Child(const char* name) const {
        return test::NamedChild<T>(*form_, name);
    }

    // The help topic F1 on control asks for.
    int TopicOfF1(QWidget* control) {
        topics_.clear();
        QTest::keyClick(control, Qt::Key_F1);
        return topics_.size() == 1 ? topics_[0].helpContext : -1;
    }

    // The window's work log after a run of files.
    QStringList WindowRun(const QStringList& files) {
        auto* list = Child<QListWidget>("ListBoxInput");
        list->clear();
        list->addItems(files);
        auto* distill = Child<QPushButton>("ButtonDistill");
        QTest::mouseClick(distill, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([distill] { return distill->isEnabled(); }, 60000));
        return Child<QPlainTextEdit>("MemoLog")->toPlainText().split(u'\n');
    }

    QTemporaryDir dir_;
    QStringList messages_;
    std::vector<HelpRequest> topics_;
    std::unique_ptr<TMainForm> form_;

private:
    MessageHandler previousMessageHandler_;
    HelpRequestHandler previousHelpHandler_;
};

TEST_F(MethodTableTest, TheWindowAndTheToolFollowTheTable) {
    const QStringList files = {test::WriteBmp(dir_, "black.bmp", test::SolidBitmap(2, 2, 0x000000)),
                               test::WriteBmp(dir_, "white.bmp", test::SolidBitmap(2, 2, 0xFFFFFF))};
    const QString output = dir_.filePath("out.bmp");
    // The help's options are wrapped to the terminal's width.
    const QString help = RunTool({"--help"}).out.join(u' ').simplified();
    const QString choicesStart = QStringLiteral("--method <METHOD> How the images are combined: ");
    const QString methodChoices = help.section(choicesStart, 1).section(QStringLiteral(" --"), 0, 0);
    const QString methodsParagraph =
        help.section(QStringLiteral("Methods (--method), "), 1).section(QStringLiteral(" Exit status:"), 0, 0);
    ASSERT_FALSE(methodChoices.isEmpty()) << help.toStdString();
    ASSERT_FALSE(methodsParagraph.isEmpty()) << help.toStdString();

    auto* box = Child<QComboBox>("ComboBoxMethod");
    auto* kappa = Child<QDoubleSpinBox>("EditKappa");
    auto* iterations = Child<QSpinBox>("EditIterations");
    ASSERT_EQ(box->count(), static_cast<int>(Methods().size()));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(Methods()[0].method, CombineOptions{}.method);
    EXPECT_EQ(kappa->minimum(), kKappa.least / 100.0);
    EXPECT_EQ(kappa->maximum(), kKappa.most / 100.0);
    EXPECT_EQ(kappa->value(), kKappa.byDefault / 100.0);
    EXPECT_EQ(iterations->minimum(), kClipIterations.least);
    EXPECT_EQ(iterations->maximum(), kClipIterations.most);
    EXPECT_EQ(iterations->value(), kClipIterations.byDefault);

    qsizetype lastNameAt = -1;
    const std::pair<QWidget*, const MethodSetting*> settingFields[] = {{kappa, &kKappa},
                                                                       {iterations, &kClipIterations}};
    for (std::size_t row = 0; row < Methods().size(); ++row) {
        const MethodInfo& method = Methods()[row];
        const QString name = Text(method.name);
        SCOPED_TRACE(name.toStdString());

        // The window: its label in the box, the fields of its settings, its
        // help topic (which speaks of it by its label), and a run by it.
        EXPECT_EQ(box->itemText(static_cast<int>(row)).toStdString(), method.label);
        box->setCurrentIndex(static_cast<int>(row));
        EXPECT_EQ(TopicOfF1(box), method.helpTopic);
        for (const auto& [field, setting] : settingFields) {
            EXPECT_EQ(!field->isHidden(), method.Takes(*setting)) << setting->option;
            if (method.Takes(*setting)) {
                EXPECT_EQ(TopicOfF1(field), method.helpTopic) << setting->option;
            }
        }
        EXPECT_TRUE(HelpTopic(method.helpTopic).contains("<b>" + Text(method.label) + "</b>"));
        EXPECT_EQ(WindowRun(files).value(1).toStdString(), SecondLogLine(method, files[0]).toStdString());

        // The tool: the method's name in its place among the --method
        // option's choices, and what its help says of it.
        EXPECT_EQ(MethodOfName(method.name), method.method);
        const qsizetype nameAt = methodChoices.indexOf(QRegularExpression("\\b" + name + "\\b"), lastNameAt + 1);
        EXPECT_GT(nameAt, lastNameAt) << methodChoices.toStdString();
        lastNameAt = nameAt;
        EXPECT_TRUE(methodsParagraph.contains(method.help.empty() ? name : name + ", " + Text(method.help)));
        for (const MethodSetting* setting : method.settings) {
            EXPECT_TRUE(Text(method.help).contains("--" + Text(setting->option)));
            EXPECT_TRUE(Text(method.help)
                            .contains("(default " + QString::fromStdString(SettingText(*setting, setting->byDefault))));
        }

        // The tool: a run by that name, and each setting, taken or refused
        // before anything is read.
        const ToolRun run = RunTool(QStringList{"-o", output, "--method", name} + files);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out.value(1).toStdString(), SecondLogLine(method, files[0]).toStdString());
        for (const MethodSetting* setting : kMethodSettings) {
            SCOPED_TRACE(setting->option);
            const ToolRun withSetting =
                RunTool(QStringList{"-o", output, "--method", name, "--" + Text(setting->option),
                                    QString::fromStdString(SettingText(*setting, setting->most))} +
                        files);
            if (method.Takes(*setting)) {
                EXPECT_EQ(withSetting.exitCode, 0) << withSetting.err.toStdString();
            } else {
                EXPECT_EQ(withSetting.exitCode, 2);
                EXPECT_TRUE(withSetting.out.isEmpty());
                EXPECT_TRUE(withSetting.err.contains("--" + Text(setting->option))) << withSetting.err.toStdString();
            }
        }
    }
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();

    // A name the table does not hold is refused with every name it holds.
    const ToolRun unknown = RunTool(QStringList{"-o", output, "--method", "mode"} + files);
    EXPECT_EQ(unknown.exitCode, 2);
    for (const MethodInfo& method : Methods())
        EXPECT_TRUE(unknown.err.contains(Text(method.name))) << method.name;
}

}  // namespace
}  // namespace ombrix
