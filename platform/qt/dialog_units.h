#pragma once

#include <QRect>
#include <QSize>

namespace parvo::qt {

// The window's layout is given in dialog units. They become pixels as the dialog manager
// maps them at 96 DPI: x = du * baseX / 4, y = du * baseY / 8, rounded to nearest, each
// edge mapped on its own so that neighbouring controls meet where the template says.
struct DialogFontUnits {
    int baseX;
    int baseY;
};

// The main window and Help use an 8-point shell dialog font (base units 6 x 13 px);
// About uses a 9-point face whose base units are 6 x 12 px.
inline constexpr DialogFontUnits kShellDlgUnits{6, 13};
inline constexpr DialogFontUnits kAboutFontUnits{6, 12};

// Multiply then divide, rounding halves away from zero.
constexpr int MulDivRound(int value, int numerator, int denominator) {
    const int product = value * numerator;
    return product >= 0 ? (product + denominator / 2) / denominator
                        : -((-product + denominator / 2) / denominator);
}

constexpr int DialogX(int du, DialogFontUnits units = kShellDlgUnits) {
    return MulDivRound(du, units.baseX, 4);
}
constexpr int DialogY(int du, DialogFontUnits units = kShellDlgUnits) {
    return MulDivRound(du, units.baseY, 8);
}

inline QRect MapDialogRect(int left, int top, int width, int height,
                           DialogFontUnits units = kShellDlgUnits) {
    const int x = DialogX(left, units);
    const int y = DialogY(top, units);
    return QRect(x, y, DialogX(left + width, units) - x, DialogY(top + height, units) - y);
}

}  // namespace parvo::qt
