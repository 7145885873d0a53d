// The capture window, the profile editor and the message boxes fit the screen
// they open on. ctest runs this program once per screen and scale (see
// CMakeLists.txt): 1280 x 1024 and 1366 x 768 at 100, 125 and 200 %.
#include "CaptureWindowTestSupport.h"

#include "capture/ScannerProfileForm.h"
#include "store/CameraScannerProfile.h"
#include "store/CameraScannerSetting.h"
#include "platform/host/UserNotifications.h"
#include "ui/ScreenFit.h"

#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QDateTimeEdit>

namespace {

using namespace Vorn::Testing;
using namespace Vorn::Core::RDPClient;
using Helpers::FitToArea;

TEST(FitToArea, KeepsShrinksOrFramesByTheRoomThereIs) {
    const QMargins frame(4, 30, 4, 4);
    struct Case {
        const char* what;
        QSize preferred, minimum;
        QRect available;
        bool borderless;
        QRect expected;
        bool framed;
    };
    const Case cases[] = {
        {"fits: centred at its size", {600, 400}, {300, 200}, {0, 0, 1000, 800}, true, {200, 200, 600, 400}, false},
        {"fits with its frame", {600, 400}, {300, 200}, {0, 0, 1000, 800}, false, {200, 213, 600, 400}, false},
        {"too wide: as wide as the area", {1200, 400}, {300, 200}, {0, 0, 1000, 800}, true, {0, 200, 1000, 400}, false},
        {"too tall, framed window: frame kept inside", {600, 900}, {300, 200}, {0, 0, 1000, 800}, false,
         {200, 30, 600, 766}, false},
        {"area off the origin", {600, 400}, {300, 200}, {100, 50, 500, 300}, true, {100, 50, 500, 300}, false},
        {"minimum too big: framed, top left", {900, 700}, {700, 600}, {0, 0, 640, 512}, true,
         {4, 30, 700, 600}, true},
        {"minimum too big, framed already", {900, 700}, {700, 600}, {0, 0, 640, 512}, false,
         {4, 30, 700, 600}, false},
    };
    for (const Case& c : cases) {
        const Helpers::ScreenFit fit = FitToArea(c.preferred, c.minimum, c.available, frame, c.borderless);
        EXPECT_EQ(fit.geometry, c.expected) << c.what;
        EXPECT_EQ(fit.framed, c.framed) << c.what;
    }
}

class WindowFitTest : public CaptureWindowTest {
protected:
    static QRect Available(const QWidget& window) { return window.screen()->availableGeometry(); }

    // A widget of the window lies wholly on the screen.
    static bool OnScreen(const QWidget* widget) {
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return widget->screen()->availableGeometry().contains(global);
    }
};

TEST_F(WindowFitTest, TheCaptureWindowKeepsItsSizeWhereItFitsElseShrinksOrGetsAFrame) {
    OnWindowThread([&] {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        SCOPED_TRACE(QStringLiteral("available %1 x %2").arg(area.width()).arg(area.height()).toStdString());
        // The driver's ID opening shows every group: the tallest window.
        CameraScannerForm form(true, true, true);
        form.show();
        ASSERT_TRUE(PumpUntil([&] { return form.Control()->DevicesListed(); }));
        const int shadow = form.ShadowMargin();
        const QSize designed(CameraScannerForm::kClientWidth + 2 * shadow,
                             CameraScannerForm::kClientHeight + 2 * shadow);
        const bool framed = !form.windowFlags().testFlag(Qt::FramelessWindowHint);
        if (designed.width() <= area.width() && designed.height() <= area.height()) {
            EXPECT_EQ(form.LayoutControl()->size(), QSize(1138, 661));
            EXPECT_FALSE(framed);
        }
        EXPECT_TRUE(area.contains(form.frameGeometry()))
            << form.frameGeometry().width() << " x " << form.frameGeometry().height();
        auto* scroll = form.findChild<QScrollArea*>("captureScrollArea");
        if (!framed) {
            EXPECT_LE((form.frameGeometry().center() - area.center()).manhattanLength(), 2);
            EXPECT_EQ(scroll, nullptr);
        } else {
            // Too small a screen for even the smallest layout: movable, and
            // the control scrolls within the window, which stays on the screen.
            EXPECT_EQ(shadow, 0);
            ASSERT_NE(scroll, nullptr);
            EXPECT_EQ(scroll->widget(), form.Control());
        }
        // Whatever the screen, what ends the window is on it, and the last
        // field can be scrolled to.
        for (const char* name : {"cancelButton", "saveButton", "scanButton"}) {
            auto* button = form.findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(OnScreen(button)) << name;
        }
        if (scroll != nullptr)
            scroll->ensureWidgetVisible(form.Control()->ExpiryDateEdit());
        EXPECT_TRUE(OnScreen(form.Control()->ExpiryDateEdit()));
        form.close();
    });
}

TEST_F(WindowFitTest, TheProfileEditorFitsTheScreen) {
    OnWindowThread([&] {
        const int profileOid = StoreCameraProfile(QStringLiteral("Camera A Profile"));
        std::vector<QSize> sizes{{640, 480}, {1280, 720}};
        Forms::ScannerProfileForm editor(profileOid, static_cast<Vorn::Platform::Scanner::Item*>(nullptr),
                                         sizes);
        editor.show();
        QCoreApplication::processEvents();
        const QRect area = Available(editor);
        EXPECT_TRUE(area.contains(editor.frameGeometry()) || editor.frameGeometry().topLeft() == area.topLeft())
            << editor.frameGeometry().width() << " x " << editor.frameGeometry().height();
        auto* ok = editor.findChild<QPushButton*>("OkButton");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(OnScreen(ok));
        editor.close();
    });
}

TEST_F(WindowFitTest, BoxesAreTitledForPeopleAsWideAsTheirTitleAndOnTheScreen) {
    OnWindowThread([&] {
        using Vorn::Platform::Host::MakeMessageBox;
        using Vorn::Platform::Host::MessageBoxRequest;
        using Vorn::Platform::Host::MessageIcon;
        struct Case {
            MessageBoxRequest request;
            QString title, headline, words;
        };
        const QString longLine = QStringLiteral("A long line of plain words, ").repeated(12);
        const Case cases[] = {
            {{QStringLiteral("Type the name."), QStringLiteral("Please enter the driver's name"), MessageIcon::Error,
              false, QStringLiteral("Vorn Camera Scanner")},
             QStringLiteral("Vorn Camera Scanner"), QStringLiteral("Please enter the driver's name"),
             QStringLiteral("Type the name.")},
            // No title and no caption: the product's general name, never the file's.
            {{QStringLiteral("Ok."), {}, MessageIcon::None}, QStringLiteral("Vorn Remote Desktop Client"),
             QStringLiteral("Ok."), {}},
            // A caption alone heads the box; the title is still the product's.
            {{QStringLiteral("The channel failed."), QStringLiteral("Error"), MessageIcon::Error},
             QStringLiteral("Vorn Remote Desktop Client"), QStringLiteral("Error"), QStringLiteral("The channel failed.")},
            {{longLine, QStringLiteral("A very long headline that goes on"), MessageIcon::Warning, false,
              QStringLiteral("Vorn Signature")},
             QStringLiteral("Vorn Signature"), QStringLiteral("A very long headline that goes on"), longLine},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title.toStdString());
            std::unique_ptr<QMessageBox> box(MakeMessageBox(c.request));
            EXPECT_EQ(box->windowTitle(), c.title);
            EXPECT_EQ(box->accessibleName(), c.title);
            EXPECT_EQ(box->text(), c.headline);
            EXPECT_EQ(box->informativeText(), c.words);
            box->show();
            QCoreApplication::processEvents();
            QFont bold = box->font();
            bold.setBold(true);
            EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(c.title) + 100) << box->width();
            EXPECT_TRUE(Available(*box).contains(box->frameGeometry()))
                << box->frameGeometry().width() << " x " << box->frameGeometry().height();
            box->hide();
        }
    });
}

} // namespace
