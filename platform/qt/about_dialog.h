#pragma once

#include <QDialog>

namespace parvo::qt {

inline constexpr char kAboutTitle[] = "About Varnel Parvo Update_R010";
inline constexpr char kAboutToolLine[] = "ISP_QM52-19-PARVO-64P Tool, Version 010";

// Dialog 100: the icon, the tool's name and version, a notice and OK.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace parvo::qt
