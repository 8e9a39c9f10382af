/*
 * Tests that the About and Help dialogs open from the core's system commands, from F1 and from the
 * window's context menu, and that they show the expected texts and buttons. They also check that
 * About's lines fit in several fonts. Each test builds a WindowFixture, initialises and shows its
 * window, and then opens a dialog. WithModal is given the action that opens a modal dialog and a
 * check that runs on that dialog.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "about_dialog.h"
#include "window_fixture.h"

namespace parvo::qt::test {
namespace {

// Title and label texts of a dialog, in creation order.
QStringList Texts(QWidget* dialog) {
    // The title comes first, so each comparison also checks the window title; labels with no text
    // are skipped and do not count.
    QStringList texts{dialog->windowTitle()};
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

const QStringList kAboutTexts = {"About Varnel Parvo Update_R010",
                                 "ISP_QM52-19-PARVO-64P Tool, Version 010",
                                 "Parvo stick firmware updater, build " PARVO_VERSION};
// The Help lines must match exactly, including the mixed quote marks and the double space. Each
// literal is split after the escape before "Browse" and "FAIL" because B and F are hex digits and
// would otherwise be read as part of the \x escape; "PASS" starts with P, so it needs no split.
const QStringList kHelpTexts = {
    "Help",
    "Update Product Firmware Steps",
    QString::fromUtf8("Step 1: Click \xe2\x80\x9c"
                      "Browse\" button"),
    "Step 2: Click Select updating file",
    "Step 3: Connect the product to PC",
    QString::fromUtf8("Step 4: Click \xe2\x80\x9c"
                      "Update F/W\"  button"),
    QString::fromUtf8("Step 5: Finish when \xe2\x80\x9cPASS\" word is display in update tool (If "
                      "\xe2\x80\x9c"
                      "FAIL\" word display in update tool, please try again above "
                      "steps.)")};

TEST(AboutAndHelp, MenuCommandsOpenTheirDialogsWithTheirTexts) {
    const struct {
        unsigned command;
        QStringList texts;
    } cases[] = {{16, kAboutTexts}, {17, kHelpTexts}, {18, kAboutTexts}, {31, kAboutTexts}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh fixture for each case keeps one dialog's aftermath out of the next case.
        WindowFixture f;
        f.window->Initialise();
        f.window->show();
        WithModal([&] { f.dialog->OnSysCommand(c.command, 0); },
                  [&](QWidget* dialog) {
                      EXPECT_EQ(Texts(dialog), c.texts);
                      // Help has no buttons; About has only OK.
                      const auto buttons = dialog->findChildren<QPushButton*>();
                      if (c.command == 17) {
                          EXPECT_TRUE(buttons.isEmpty());
                          // Help has no button to click, so Escape closes it.
                          QTest::keyClick(dialog, Qt::Key_Escape);
                      } else {
                          ASSERT_EQ(buttons.size(), 1);
                          EXPECT_EQ(buttons[0]->text(), "OK");
                          buttons[0]->click();
                      }
                  });
        // No modal widget may remain, which shows that the dialog really closed.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// The face is the desktop's: whatever it is, both lines stand whole inside the dialog.
TEST(AboutAndHelp, AboutsLinesAreWholeInAnyFace) {
    const QFont desktopFont = QApplication::font();
    // The empty family keeps the desktop's own face.
    for (const char* family : {"", "DejaVu Sans Mono", "DejaVu Serif"}) {
        SCOPED_TRACE(family);
        QFont font = desktopFont;
        if (*family != '\0') {
            font.setFamily(QString::fromLatin1(family));
        }
        QApplication::setFont(font);
        AboutDialog about;
        for (const char* name : {"aboutToolLine", "aboutNotice"}) {
            SCOPED_TRACE(name);
            auto* line = about.findChild<QLabel*>(name);
            ASSERT_NE(line, nullptr);
            // The text's advance must fit the label's contents width, or the line would be
            // clipped.
            EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()),
                      line->contentsRect().width());
            EXPECT_LE(line->geometry().right(), about.width() - 1);
        }
        EXPECT_TRUE(about.findChild<QLabel*>("aboutNotice")->text().endsWith(" " PARVO_VERSION));
    }
    // The desktop font is restored so that later tests see it unchanged.
    QApplication::setFont(desktopFont);
}

TEST(AboutAndHelp, ContextMenuAndF1ReachThemThroughTheCore) {
    WindowFixture f;
    f.window->Initialise();
    f.window->show();
    f.window->activateWindow();

    WithModal([&] { QTest::keyClick(f.window.get(), Qt::Key_F1); },
              [](QWidget* dialog) {
                  EXPECT_EQ(dialog->windowTitle(), "Help");
                  dialog->close();
              });

    QStringList items;
    bool opened = false;
    // The context menu runs its own loop inside sendEvent below, so the check of its items is
    // scheduled beforehand on a timer.
    QTimer::singleShot(20, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (const QAction* action : menu->actions()) {
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        // Choosing About opens the About box from inside the menu's return.
        QTimer::singleShot(20, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->windowTitle() == "About Varnel Parvo Update_R010";
                modal->close();
            }
        });
        // Down highlights the menu's first item, About, and Return chooses it.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100),
                            f.window->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(f.window.get(), &event);
    // Only the first three items are compared: About, a separator and Help.
    EXPECT_EQ(items.mid(0, 3),
              (QStringList{"About Ostrel Group ParvoPro Tools_64P_R010", "-", "Help"}));
    EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace parvo::qt::test
