// The scanner component against SANE's real test backend, driven the way the
// capture flow drives it: find the device by id, connect, write the profile's
// properties, transfer one page, read the document-handling properties.

#include "SaneTestBackend.h"

#include "platform/host/WindowThread.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Vorn::Platform::Scanner;
using Vorn::Platform::Host::WindowThread;

namespace {

class SaneScannerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Vorn::Testing::PrepareSaneTestBackend(); }
    // Every case starts from freshly opened handles (the feeder counter with them).
    void SetUp() override { SaneSession::Instance().CloseAll(); }
    void TearDown() override { SaneSession::Instance().CloseAll(); }

    // What the flow does for every page: a new device manager and a new connection.
    static std::unique_ptr<Device> ConnectTo(const QString& id) {
        DeviceManager manager;
        for (DeviceInfo& info : manager)
            if (info.Type() == ScannerDeviceType && info.DeviceID() == id)
                return info.Connect();
        ADD_FAILURE() << "no device " << id.toStdString();
        return nullptr;
    }

    static std::optional<ImageFile> Transfer(Item& item) {
        return WindowThread::Instance().Call(
            [&] { return CommonDialog().ShowTransfer(item, wiaFormatJPEG, false); });
    }

    static void SetOption(Item& item, const char* name, const QVariant& value) {
        Property* p = item.Properties().Find(QString::fromLatin1(name));
        ASSERT_NE(p, nullptr) << name;
        p->SetValue(value);
    }
};

TEST_F(SaneScannerTest, ListsTheTestDevicesAsScannersWithTheirDescription) {
    DeviceManager manager;
    ASSERT_EQ(manager.Count(), 2);
    DeviceInfo& first = manager.DeviceInfos(1);
    EXPECT_EQ(first.Type(), ScannerDeviceType);
    EXPECT_EQ(first.DeviceID(), "test:0");
    EXPECT_EQ(manager.DeviceInfos(2).DeviceID(), "test:1");
    auto text = [&](const char* name) {
        Property* p = first.Properties().Find(QString::fromLatin1(name));
        return p ? p->Value().toString() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("Name"), "Noname frontend-tester");
    EXPECT_EQ(text("Description"), "frontend-tester (virtual device)");
    EXPECT_EQ(text("Manufacturer"), "Noname");
    EXPECT_TRUE(text("WIA Version").startsWith("SANE 1"));
    EXPECT_TRUE(text("Driver Version").startsWith("test 1."));
    EXPECT_THROW(manager.DeviceInfos(3), std::out_of_range);
}

TEST_F(SaneScannerTest, FlatbedPageComesBackAsJpegOfTheScanArea) {
    auto device = ConnectTo("test:0");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT)->Value().toInt(), FLATBED);
    EXPECT_EQ(device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS)->Value().toInt() & FEED_READY,
              0);
    Item& item = device->Items(1);
    // The test backend has no brightness or contrast: the flow skips them.
    EXPECT_EQ(item.Properties().Find("Brightness"), nullptr);
    EXPECT_EQ(item.Properties().Find("Contrast"), nullptr);
    SetOption(item, "test-picture", "Color pattern");

    struct Case {
        int intent;
        bool grayscale;
    };
    for (Case c : {Case{WIA_INTENT_IMAGE_TYPE_COLOR, false}, Case{WIA_INTENT_IMAGE_TYPE_GRAYSCALE, true},
                   Case{WIA_INTENT_IMAGE_TYPE_TEXT, true}}) {
        SCOPED_TRACE(c.intent);
        item.Properties().Find("Current Intent")->SetValue(c.intent);
        EXPECT_EQ(item.Properties().Find("Current Intent")->Value().toInt() & 0xFFFF, c.intent);
        auto file = Transfer(item);
        ASSERT_TRUE(file);
        const QByteArray& bytes = file->FileData().BinaryData();
        ASSERT_GT(bytes.size(), 2);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
        QImage page = QImage::fromData(bytes, "JPEG");
        ASSERT_FALSE(page.isNull());
        // A4 at 50 dpi.
        EXPECT_NEAR(page.width(), 413, 1);
        EXPECT_NEAR(page.height(), 585, 1);
        EXPECT_EQ(page.isGrayscale(), c.grayscale);
    }
}

TEST_F(SaneScannerTest, EveryFrameLayoutComesBackWithTheRightTones) {
    auto device = ConnectTo("test:0");
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    struct Case {
        const char* mode;
        int depth;
        bool threePass;
    };
    for (Case c : {Case{"Gray", 1, false}, Case{"Gray", 8, false}, Case{"Gray", 16, false},
                   Case{"Color", 8, false}, Case{"Color", 16, false}, Case{"Color", 8, true}}) {
        for (const char* picture : {"Solid white", "Solid black"}) {
            SCOPED_TRACE(std::string(c.mode) + " depth " + std::to_string(c.depth) +
                         (c.threePass ? " three-pass " : " ") + picture);
            SetOption(item, "mode", c.mode);
            SetOption(item, "depth", c.depth);
            if (std::string(c.mode) == "Color")
                SetOption(item, "three-pass", c.threePass);
            SetOption(item, "test-picture", picture);
            auto file = WindowThread::Instance().Call(
                [&] { return CommonDialog().ShowTransfer(item, wiaFormatPNG, false); });
            ASSERT_TRUE(file);
            const QImage page = QImage::fromData(file->FileData().BinaryData(), "PNG");
            ASSERT_FALSE(page.isNull());
            EXPECT_EQ(page.format() == QImage::Format_Grayscale8, std::string(c.mode) == "Gray");
            const QRgb expected = std::string(picture) == "Solid white" ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            for (QPoint at : {QPoint(0, 0), QPoint(page.width() / 2, page.height() / 2),
                              QPoint(page.width() - 1, page.height() - 1)})
                EXPECT_EQ(page.pixel(at), expected) << at.x() << "," << at.y();
        }
    }
}

TEST_F(SaneScannerTest, FeederBatchGivesTenPagesThenReportsNoPaperAlthoughEachPageConnectsAnew) {
    {
        auto device = ConnectTo("test:1");
        ASSERT_TRUE(device);
        device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT)->SetValue(FEEDER);
    }
    int pages = 0;
    std::string lastError;
    bool morePages = true;
    while (morePages && pages < 20) {
        auto device = ConnectTo("test:1");
        ASSERT_TRUE(device);
        try {
            if (Transfer(device->Items(1)))
                ++pages;
        } catch (const ScannerError& e) {
            lastError = e.what();
        }
        const int select = device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT)->Value().toInt();
        const int status = device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS)->Value().toInt();
        morePages = (select & FEEDER) && (status & FEED_READY);
    }
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(lastError, sane_strstatus(SANE_STATUS_NO_DOCS));
    EXPECT_FALSE(morePages);
}

TEST_F(SaneScannerTest, CancelInTheProgressDialogReturnsNothingAndLeavesTheDeviceUsable) {
    auto device = ConnectTo("test:0");
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    // Small, slow reads so the transfer is still running when the timer fires.
    SetOption(item, "read-limit", true);
    SetOption(item, "read-limit-size", 4096);
    SetOption(item, "read-delay", true);
    SetOption(item, "read-delay-duration", 5000);
    bool dialogSeen = false;
    auto result = WindowThread::Instance().Call([&] {
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == TransferDialogObjectName && w->isVisible()) {
                    dialogSeen = true;
                    if (auto* cancel = w->findChild<QPushButton*>())
                        cancel->click();
                }
            }
        });
        timer.start();
        return CommonDialog().ShowTransfer(item, wiaFormatJPEG, false);
    });
    EXPECT_TRUE(dialogSeen);
    EXPECT_FALSE(result.has_value());

    // The window over which the dialog runs goes away (a cancel request closed
    // it): the page is abandoned, nothing is deleted twice.
    auto orphaned = WindowThread::Instance().Call([&] {
        auto owner = std::make_unique<QWidget>();
        owner->show();
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!owner)
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == TransferDialogObjectName && w->isVisible()) {
                    // This deletes the dialog too, and with it an entry of the
                    // list being walked: stop walking it.
                    owner.reset();
                    return;
                }
        });
        timer.start();
        return CommonDialog().ShowTransfer(item, wiaFormatJPEG, false, owner.get());
    });
    EXPECT_FALSE(orphaned.has_value());

    SetOption(item, "read-limit", false);
    SetOption(item, "read-delay", false);
    EXPECT_TRUE(Transfer(item).has_value());
    EXPECT_THROW(WindowThread::Instance().Call([&] { return CommonDialog().ShowTransfer(item, "{bogus}"); }),
                 ScannerError);
}

TEST_F(SaneScannerTest, ForcedReadFailuresCarryTheBackendsMessage) {
    struct Case {
        const char* value;
        SANE_Status status;
    };
    for (Case c : {Case{"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},
                   Case{"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN},
                   Case{"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR}}) {
        SCOPED_TRACE(c.value);
        auto device = ConnectTo("test:0");
        ASSERT_TRUE(device);
        SetOption(device->Items(1), "read-return-value", c.value);
        try {
            Transfer(device->Items(1));
            ADD_FAILURE() << "transfer succeeded";
        } catch (const ScannerError& e) {
            EXPECT_EQ(std::string(e.what()), sane_strstatus(c.status));
            EXPECT_EQ(e.Status(), c.status);
        }
        if (c.status != SANE_STATUS_IO_ERROR) // a lost connection takes no more settings
            SetOption(device->Items(1), "read-return-value", "Default");
    }
    // A lost device is opened afresh by the next connect, and scans again (the
    // test backend keeps its settings from one open to the next).
    auto device = ConnectTo("test:0");
    ASSERT_TRUE(device);
    SetOption(device->Items(1), "read-return-value", "Default");
    EXPECT_TRUE(Transfer(device->Items(1)).has_value());
}

} // namespace

namespace {

// A feeder that jammed or lost its connection cannot feed the next sheet
// until someone clears it: without a paper sensor the status must say so, or
// the flow, which goes on while the feeder reports paper, retries the same
// failure for ever. A good page makes it ready again.
TEST_F(SaneScannerTest, FeederThatFailedIsNotReadyUntilAPageGoesThrough) {
    for (const char* failure : {"SANE_STATUS_JAMMED", "SANE_STATUS_COVER_OPEN", "SANE_STATUS_IO_ERROR"}) {
        SCOPED_TRACE(failure);
        auto device = ConnectTo("test:1");
        ASSERT_TRUE(device);
        Property* select = device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT);
        Property* status = device->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS);
        select->SetValue(FEEDER);
        SetOption(device->Items(1), "read-return-value", failure);
        EXPECT_THROW(Transfer(device->Items(1)), ScannerError);
        EXPECT_EQ(status->Value().toInt() & FEED_READY, 0);
        device.reset(); // a lost device reopens only once its old handle is let go

        auto again = ConnectTo("test:1");
        ASSERT_TRUE(again);
        again->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_SELECT)->SetValue(FEEDER);
        SetOption(again->Items(1), "read-return-value", "Default");
        EXPECT_TRUE(Transfer(again->Items(1)).has_value());
        EXPECT_EQ(again->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS)->Value().toInt() &
                      FEED_READY,
                  FEED_READY);
    }
}

} // namespace

namespace {

// The capture control keeps its connected device while it connects for the
// next page. A device that failed with an I/O error must let go of its handle
// at once: backends that allow one open at a time (the test backend among
// them) otherwise answer the fresh connect with "Device busy" for as long as
// the old connection is kept.
TEST_F(SaneScannerTest, LostDeviceReconnectsWhileTheOldConnectionIsStillHeld) {
    auto lost = ConnectTo("test:0");
    ASSERT_TRUE(lost);
    SetOption(lost->Items(1), "read-return-value", "SANE_STATUS_IO_ERROR");
    EXPECT_THROW(Transfer(lost->Items(1)), ScannerError);

    std::unique_ptr<Device> fresh;
    ASSERT_NO_THROW(fresh = ConnectTo("test:0"));
    ASSERT_TRUE(fresh);
    SetOption(fresh->Items(1), "read-return-value", "Default"); // kept by the backend across opens
    EXPECT_TRUE(Transfer(fresh->Items(1)).has_value());

    // The old connection answers with an error, never with the new handle's state.
    try {
        Transfer(lost->Items(1));
        ADD_FAILURE() << "a lost connection transferred a page";
    } catch (const ScannerError& e) {
        EXPECT_EQ(e.Status(), SANE_STATUS_IO_ERROR);
    }
    EXPECT_EQ(lost->Properties().FindById(WIA_DPS_DOCUMENT_HANDLING_STATUS)->Value().toInt() & FEED_READY, 0);
}

// Inside a host, other threads start, open and close descriptors while a page
// is read: the backend's reader threads and pipes are still told apart from
// the host's, pages come whole and cancels end (a hang fails the case by its
// time limit).
TEST_F(SaneScannerTest, PagesAndCancelsAmongHostThreadsThatOpenAndCloseDescriptors) {
    auto device = ConnectTo("test:0");
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    std::atomic<bool> stop{false};
    std::thread host([&] {
        while (!stop) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) == 0) {
                std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }).join();
                close(fds[0]);
                close(fds[1]);
            }
        }
    });
    for (int round = 0; round < 4; ++round) {
        SetOption(item, "read-delay", false);
        auto page = Transfer(item);
        ASSERT_TRUE(page.has_value());
        EXPECT_GT(page->Width(), 0);
        SetOption(item, "read-limit", true);
        SetOption(item, "read-limit-size", 4096);
        SetOption(item, "read-delay", true);
        SetOption(item, "read-delay-duration", 5000);
        auto cancelled = WindowThread::Instance().Call([&] {
            QTimer timer;
            timer.setInterval(20);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == TransferDialogObjectName && w->isVisible())
                        if (auto* cancel = w->findChild<QPushButton*>())
                            cancel->click();
            });
            timer.start();
            return CommonDialog().ShowTransfer(item, wiaFormatJPEG, false);
        });
        EXPECT_FALSE(cancelled.has_value());
        SetOption(item, "read-limit", false);
    }
    stop = true;
    host.join();
}

} // namespace
