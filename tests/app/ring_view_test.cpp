// The ring view opened from the window's menu on the offscreen platform:
// device records go through the refresh into list rows and from there into
// the picture, which is painted again when a link breaks.
#include "app/ring_view.h"
#include "app/message_box.h"
#include "app/veyradlg.h"
#include "devlink/device_map.h"
#include "devlink/device_protocol.h"

#include "device_fixture.h"

#include <QAction>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <ctime>
#include <memory>

using namespace kelmora;
using app::CveyraDlg;

namespace {

struct Port {
    bool blocks, up;
    uint8_t number;
};

devlink::SharedMeomory_t RingRecord(uint8_t macEnd, uint32_t role, Port a, Port b, uint8_t order,
                                    uint8_t ringNo) {
    test::DeviceSpec spec;
    spec.mac[5] = macEnd;
    spec.ip[3] = macEnd;
    spec.model = "KM-R8";
    devlink::SharedMeomory_t r = test::MakeRecord(spec);
    r.info[devlink::kOffRingRole + 3] = static_cast<uint8_t>(role);
    uint8_t* pa = r.info + devlink::kOffRingPortA;
    uint8_t* pb = r.info + devlink::kOffRingPortB;
    pa[1] = a.blocks, pa[2] = a.up, pa[3] = static_cast<uint8_t>(a.number - 1);
    pb[1] = b.blocks, pb[2] = b.up, pb[3] = static_cast<uint8_t>(b.number - 1);
    r.info[devlink::kOffRingOrder] = order;
    r.info[devlink::kOffRingNo] = static_cast<uint8_t>(ringNo - 1);
    r.lastSeen = std::time(nullptr);
    return r;
}

// Pixels of exactly this colour: the solid centre of a drawn line has it.
int CountColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

const QRgb kDownRed = qRgb(211, 47, 47);

}  // namespace

class RingViewTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

  private Q_SLOTS:
    void initTestCase() { qputenv("KELMORA_HOME", home_.path().toUtf8()); }

    void opensFromTheMenuAndFollowsTheRefresh() {
        CveyraDlg::Options o;
        o.title = "test-ringview-" + std::to_string(::getpid());
        o.messageBox = std::make_shared<app::RecordingMessageBox>();
        o.enumerateAdapters = [] { return std::optional(std::vector<app::CaptureAdapter>{}); };
        o.readAdapterTable = [] { return std::vector<platform::AdapterEntry>{}; };
        CveyraDlg dlg(o);
        dlg.ScanSettings.ordering = true;
        dlg.ScanSettings.badpacket = true;
        dlg.ScanSettings.autostop = false;

        auto* action = dlg.findChild<QAction*>(QStringLiteral("ringView"));
        QVERIFY(action);
        QVERIFY(dlg.actions().contains(action));  // in the window's menu
        action->trigger();
        app::RingViewDialog* view = dlg.ringView();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QVERIFY(view->pictureWidget()->picture().rings.empty());

        // A closed ring whose master blocks port 1, and a device with its ring off.
        devlink::DeviceMap& map = *devlink::g_pDeviceMap;
        map.StoreRecord(RingRecord(1, 1, {true, true, 1}, {false, true, 2}, 1, 1));
        map.StoreRecord(RingRecord(2, 2, {false, true, 3}, {false, true, 4}, 2, 1));
        map.StoreRecord(RingRecord(3, 2, {false, true, 5}, {false, true, 6}, 3, 1));
        map.StoreRecord(RingRecord(9, 0, {}, {}, 0, 1));
        dlg.RefreshDevices();
        const app::RingPicture& picture = view->pictureWidget()->picture();
        QCOMPARE(picture.rings.size(), size_t(1));
        QCOMPARE(picture.rings[0].switches.size(), size_t(3));
        QCOMPARE(picture.rings[0].health, app::RingHealth::kClosedOpenAt);
        QCOMPARE(picture.apart.size(), size_t(1));
        QVERIFY(view->headline().startsWith(QStringLiteral("1 ring(s), 3 switch(es); 1 not")));
        QTRY_VERIFY(view->pictureWidget()->paintCount() > 0);
        const QImage closed = view->pictureWidget()->grab().toImage();
        QVERIFY(!closed.isNull());

        // The link between switches 2 and 3 goes down at both ends.
        const int paintsBefore = view->pictureWidget()->paintCount();
        map.StoreRecord(RingRecord(2, 2, {false, true, 3}, {false, false, 4}, 2, 1));
        map.StoreRecord(RingRecord(3, 2, {false, false, 5}, {false, true, 6}, 3, 1));
        dlg.RefreshDevices();
        QCOMPARE(view->pictureWidget()->picture().rings[0].health, app::RingHealth::kBroken);
        QVERIFY(view->headline().contains(QStringLiteral("1 broken")));
        QTRY_VERIFY(view->pictureWidget()->paintCount() > paintsBefore);
        const QImage broken = view->pictureWidget()->grab().toImage();
        // The broken link and its ports are drawn in red; the legend's
        // samples are red in both pictures.
        QVERIFY(CountColour(broken, kDownRed) > CountColour(closed, kDownRed) + 100);

        const QByteArray path = qgetenv("KELMORA_SCREENSHOT");
        if (!path.isEmpty())
            QVERIFY(view->grab().save(QString::fromUtf8(path)));

        // A second menu click raises the same view; the Refresh button empties it.
        action->trigger();
        QCOMPARE(dlg.ringView(), view);
        dlg.OnRefreshButton();
        QVERIFY(view->pictureWidget()->picture().rings.empty());
    }
};

QTEST_MAIN(RingViewTest)
#include "ring_view_test.moc"
