#pragma once
// What the signature capture control puts on the pad's LCD: the splash screen,
// the signing screen (header, Clear and Finish buttons with their hot spots,
// the signature box and the signing window), the box again after a Clear tap,
// the please-sign message and the thank-you screen.
//
// Every function here talks to the component it is given and nothing else;
// the control decides when, on which thread and under which lock. Bitmaps are
// 32-bit ARGB, drawn without smoothing (the LCD is one bit per pixel), sent with
// LCDSendGraphic(0, 2, x, y, bitmap) and dropped right after.

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace Vorn::Platform::Pad {
class SigPlusNET;
}

namespace Vorn::Core::RDPClient::Controls::PadScreens {

inline constexpr int kClearHotSpot = 0;
inline constexpr int kFinishHotSpot = 1;
// How often a header line is written before the setup gives up on that line
// and goes on with the next one.
inline constexpr int kHeaderWriteAttempts = 3;

// The texts and font the signing screen is built from.
struct SigningScreenSettings {
    QString finishScreenText;
    QString clearButtonText;
    QString finishButtonText;
    int lineSpacing = 0;
    QFont textFont;
};

// (W - logo) / 2 per axis, rounded to the nearest integer, halves to even.
QPoint SplashPosition(QSize lcd, QSize logo);
void SendSplash(Platform::Pad::SigPlusNET& pad, QSize lcd, const QImage& logo);

// The framed white box below the button band; sent at (1, 23). Throws
// std::runtime_error when the LCD is too small to hold it.
QImage SignatureBoxBitmap(QSize lcd);
inline constexpr QPoint kSignatureBoxOrigin{1, 23};
void SendSignatureBox(Platform::Pad::SigPlusNET& pad, QSize lcd);

// The header lines that are written: split at CR LF only, up to the first empty line.
QStringList HeaderLines(const QString& finishScreenText);

// Both buttons share the size of the larger label.
struct ButtonLayout {
    QSizeF clearLabel;
    QSizeF finishLabel;
    int width = 0;   // bw
    int height = 0;  // bh
    int finishX = 0; // fx
};
// Measures the labels on a W x H surface; throws std::runtime_error when the
// LCD is 0 x 0 (no surface can be made).
ButtonLayout MeasureButtons(QSize lcd, const QFont& font, const QString& clearText,
                            const QString& finishText);
QImage ButtonBitmap(const ButtonLayout& layout, const QFont& font, const QString& label, QSizeF labelSize);

// Steps 1 to 9 of the signing screen. Throws at the step that fails; the
// caller raises SetupComplete either way.
void DoSignatureSetup(Platform::Pad::SigPlusNET& pad, QSize lcd, const SigningScreenSettings& settings);

// A black box holding `text` in white, `margin` pixels clear of the text on
// every side: sized from the font the text is drawn in, so it always holds the
// drawn text whole.
QImage TextBoxBitmap(const QFont& font, const QString& text, int margin);
inline constexpr int kPleaseSignMargin = 5;
inline constexpr int kThankYouMargin = 10;

// The please-sign message centred in the signing area; returns its rectangle,
// which the follow-up step blanks again.
inline constexpr const char* STR_PleaseSignBeforeContinuing = "Please Sign before Continuing";
QRect ShowPleaseSign(Platform::Pad::SigPlusNET& pad, QSize lcd);

inline constexpr const char* STR_SignatureComplete = "Thank you for Signing";
void ShowThankYou(Platform::Pad::SigPlusNET& pad, QSize lcd);

// The UI's default control font, used by the please-sign and thank-you screens.
QFont DefaultControlFont();

} // namespace Vorn::Core::RDPClient::Controls::PadScreens
