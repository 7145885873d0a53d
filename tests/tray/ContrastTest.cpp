// Every text of the plug-in's windows is readable on every skin: the contrast
// ratio between a text's ink and what it is drawn on is at least 4.5:1 (the
// usual minimum for body text). Measured on the rendered windows, not on the
// palettes: a window is grabbed with a text and again without it, and the
// pixels that differ are that text's ink over its own background.

#include "CaptureFixture.h"

#include "capture/CameraScannerForm.h"
#include "capture/ScannerProfileForm.h"
#include "vornts-virtual-pad/VirtualPad.h"
#include "store/CameraScannerProfile.h"
#include "store/CameraScannerSetting.h"
#include "store/UnitOfWork.h"
#include "tray/MainForm.h"
#include "ui/Skins.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Vorn::Core::RDPClient;
using Vorn::Testing::OnWindowThread;
namespace Pad = Vorn::Platform::Pad;

namespace {

double Luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One text on screen and how to take it away and put it back. A menu's
// item is measured on the menu, within the item's rectangle.
struct TextSite {
    QWidget* widget;
    QString text;
    std::function<void()> remove;
    std::function<void()> restore;
    QRect area = {}; // in widget coordinates; empty: all of the widget
};

// The items of a menu (opened for the measurement by the caller).
void MenuSites(QMenu* menu, std::vector<TextSite>& sites) {
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible() || action->text().trimmed().isEmpty())
            continue;
        const QString text = action->text();
        sites.push_back({menu, text, [action] { action->setText(QStringLiteral(" ")); },
                         [action, text] { action->setText(text); }, menu->actionGeometry(action)});
    }
}

std::vector<TextSite> TextSites(QWidget& window) {
    std::vector<TextSite> sites;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // Disabled controls are exempt from the minimum, as in every
        // accessibility guideline: their faintness says they cannot be used.
        if (!w->isVisibleTo(&window) || !w->isEnabled() || w->width() <= 0 || w->height() <= 0)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().trimmed().isEmpty()) {
            const QString text = label->text();
            sites.push_back(
                {w, text, [label] { label->setText(QString()); }, [label, text] { label->setText(text); }});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w);
                   button && !button->text().trimmed().isEmpty()) {
            const QString text = button->text();
            sites.push_back({w, text, [button] { button->setText(QString()); },
                             [button, text] { button->setText(text); }});
        } else if (auto* bar = qobject_cast<QProgressBar*>(w); bar && bar->isTextVisible()) {
            sites.push_back({w, bar->text(), [bar] { bar->setTextVisible(false); },
                             [bar] { bar->setTextVisible(true); }});
        } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !edit->text().trimmed().isEmpty()) {
            const QString text = edit->text();
            sites.push_back(
                {w, text, [edit] { edit->setText(QString()); }, [edit, text] { edit->setText(text); }});
        } else if (auto* edit = qobject_cast<QLineEdit*>(w);
                   edit && edit->text().isEmpty() && !edit->placeholderText().trimmed().isEmpty()) {
            const QString text = edit->placeholderText();
            sites.push_back({w, text, [edit] { edit->setPlaceholderText(QString()); },
                             [edit, text] { edit->setPlaceholderText(text); }});
        } else if (auto* box = qobject_cast<QComboBox*>(w);
                   box && box->currentIndex() < 0 && !box->placeholderText().trimmed().isEmpty()) {
            // Nothing chosen: the prompt is the text to read.
            const QString text = box->placeholderText();
            sites.push_back({w, text, [box] { box->setPlaceholderText(QStringLiteral(" ")); },
                             [box, text] { box->setPlaceholderText(text); }});
        } else if (auto* box = qobject_cast<QComboBox*>(w);
                   box && !box->isEditable() && !box->currentText().trimmed().isEmpty()) {
            const int index = box->currentIndex();
            const QString text = box->currentText();
            sites.push_back({w, text, [box, index] { box->setItemText(index, QString()); },
                             [box, index, text] { box->setItemText(index, text); }});
        } else if (auto* group = qobject_cast<QGroupBox*>(w); group && !group->title().trimmed().isEmpty()) {
            const QString text = group->title();
            sites.push_back(
                {w, text, [group] { group->setTitle(QString()); }, [group, text] { group->setTitle(text); }});
        }
    }
    return sites;
}

// The contrast of one text: the strongest difference between a pixel with
// the text and the same pixel without it (the core of a glyph; its smoothed
// edges are weaker by nature). Zero when the text left no trace.
double MeasuredContrast(QWidget& window, const TextSite& site) {
    QWidget* w = site.widget;
    // A menu is a window of its own, grabbed by itself.
    QWidget& surface = w->isWindow() ? *w : window;
    // Nothing may move while the text is away: the widget keeps its size.
    const QSize minimum = w->minimumSize(), maximum = w->maximumSize();
    w->setFixedSize(w->size());
    const QImage with = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
    site.remove();
    const QImage without = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
    site.restore();
    w->setMinimumSize(minimum);
    w->setMaximumSize(maximum);

    const qreal ratio = with.devicePixelRatio();
    const QRect local = site.area.isEmpty() ? QRect(QPoint(0, 0), w->size()) : site.area;
    const QRect area(QRectF(QPointF(w->mapTo(&surface, local.topLeft())) * ratio, QSizeF(local.size()) * ratio)
                         .toAlignedRect()
                         .intersected(with.rect()));
    double best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
            if (a != b)
                best = std::max(best, Contrast(a, b));
        }
    return best;
}

// Every text of the window, and of every menu it has (each opened in turn);
// a message for each one below the minimum.
std::string LowContrastTexts(QWidget& window, int* measured) {
    std::ostringstream failures;
    std::vector<TextSite> sites = TextSites(window);
    const QList<QMenu*> menus = window.findChildren<QMenu*>();
    for (QMenu* menu : menus) {
        menu->popup(window.mapToGlobal(QPoint(10, 10)));
        QCoreApplication::processEvents();
        MenuSites(menu, sites);
    }
    for (const TextSite& site : sites) {
        const double contrast = MeasuredContrast(window, site);
        if (contrast == 0)
            continue; // drawn elsewhere or clipped away: nothing to read here
        ++*measured;
        if (qEnvironmentVariableIsSet("VORN_CONTRAST_VERBOSE"))
            std::fprintf(stderr, "%s %s \"%s\": %.2f:1\n", site.widget->metaObject()->className(),
                         qPrintable(site.widget->objectName()), qPrintable(site.text), contrast);
        if (contrast < 4.5)
            failures << site.widget->metaObject()->className() << " "
                     << site.widget->objectName().toStdString() << " \"" << site.text.toStdString()
                     << "\": " << contrast << ":1\n";
    }
    for (QMenu* menu : menus)
        menu->hide();
    return failures.str();
}

class ContrastTest : public Vorn::Testing::CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        Forms::MainForm::SetTrayHostForTesting(Forms::MainForm::TrayHostEnum::XEmbed);
        // A Wi-Fi pad at 100 %: the battery row shows, its bar full of text background.
        Pad::VirtualPadSettings pad;
        pad.model = Pad::PadModel::WiFi;
        pad.batteryLevel = 100;
        Pad::VirtualPad::Instance().SetSettings(pad);
    }
    void TearDown() override {
        Pad::VirtualPadSettings none;
        none.model = Pad::PadModel::None;
        Pad::VirtualPad::Instance().SetSettings(none);
        Forms::MainForm::SetTrayHostForTesting(std::nullopt);
        CaptureTest::TearDown();
    }
};

TEST_F(ContrastTest, EveryTextOfTheTrayCaptureAndProfileWindowsOnEverySkin) {
    OnWindowThread([&] {
        const int profileOid = Vorn::Testing::StoreCameraProfile(QStringLiteral("New Camera A Profile"), true);
        std::vector<QSize> sizes{{640, 480}, {1280, 720}};
        for (const QString& skin : Helpers::SkinNames()) {
            SCOPED_TRACE(skin.toStdString());
            Helpers::ApplySkin(skin);

            int measured = 0;
            Forms::MainForm tray;
            tray.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(LowContrastTexts(tray, &measured), "");
            // The version line, the battery label and bar, the two buttons,
            // the Skin item and the product name at least.
            EXPECT_GE(measured, 6);

            measured = 0;
            Forms::CameraScannerForm capture(true, true, false);
            capture.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(LowContrastTexts(capture, &measured), "");
            EXPECT_GE(measured, 5);
            capture.close();

            measured = 0;
            Forms::ScannerProfileForm profile(profileOid,
                                              static_cast<Vorn::Platform::Scanner::Item*>(nullptr), sizes);
            profile.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(LowContrastTexts(profile, &measured), "");
            EXPECT_GE(measured, 4);
            profile.close();

            // A box with a headline, its words and its button.
            measured = 0;
            Vorn::Platform::Host::MessageBoxRequest request{
                QStringLiteral("The camera did not start its picture.\n\nPress Monitor to try again."),
                QStringLiteral("The camera could not be started"), Vorn::Platform::Host::MessageIcon::Error};
            request.title = QStringLiteral("Vorn Camera Scanner");
            std::unique_ptr<QMessageBox> box(Vorn::Platform::Host::MakeMessageBox(request));
            box->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(LowContrastTexts(*box, &measured), "");
            EXPECT_GE(measured, 3);
            box->hide();

            tray.Quit();
        }
        Helpers::ApplySkin(Helpers::SkinNames().front());
    });
}

// The user picks a skin in the tray window's own Skin menu: the window, its
// menus and a capture window already open change with it.
TEST_F(ContrastTest, ASkinChosenWhileTheWindowsAreOpenKeepsEveryTextReadable) {
    OnWindowThread([&] {
        Helpers::ApplySkin(Helpers::SkinNames().front());
        Forms::MainForm tray;
        tray.show();
        Forms::CameraScannerForm capture(true, true, false);
        capture.show();
        QCoreApplication::processEvents();
        for (const QString& skin : Helpers::SkinNames()) {
            SCOPED_TRACE(skin.toStdString());
            Helpers::ApplySkin(skin);
            QCoreApplication::processEvents();
            int measured = 0;
            EXPECT_EQ(LowContrastTexts(tray, &measured), "");
            EXPECT_GE(measured, 10); // with the menus' items
            measured = 0;
            EXPECT_EQ(LowContrastTexts(capture, &measured), "");
            EXPECT_GE(measured, 5);
        }
        capture.close();
        tray.Quit();
        Helpers::ApplySkin(Helpers::SkinNames().front());
    });
}

} // namespace
