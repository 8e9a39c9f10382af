#pragma once

#include <QDialog>
#include <array>

namespace parvo::qt {

inline constexpr char kHelpTitle[] = "Help";

// The six texts, top to bottom. The quoted words open with U+201C and close with a
// plain quotation mark, as the tool has always shown them.
inline constexpr std::array<const char*, 6> kHelpTexts = {
    "Update Product Firmware Steps",
    "Step 1: Click \u201cBrowse\" button",
    "Step 2: Click Select updating file",
    "Step 3: Connect the product to PC",
    "Step 4: Click \u201cUpdate F/W\"  button",
    "Step 5: Finish when \u201cPASS\" word is display in update tool (If \u201c"
    "FAIL\" word display in update tool, please try again above steps.)",
};

// Dialog 104: the icon and the steps of an update. No buttons; the close box or Escape
// closes it.
class HelpDialog : public QDialog {
    Q_OBJECT
  public:
    explicit HelpDialog(QWidget* parent = nullptr);
};

}  // namespace parvo::qt
