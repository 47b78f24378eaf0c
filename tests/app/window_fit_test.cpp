// The main window on a 1366x768 offscreen screen: at scale 1.0 every control
// keeps its place in dialog units; on the 911x512 logical screen of scale 1.5
// (QT_SCALE_FACTOR=1.5, a second CTest entry) the window fits and every
// control of the top area is on view or scrolled into view.
#include "app/message_box.h"
#include "app/veyradlg.h"
#include "laptop_screen.h"

#include "gtest/gtest.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using kelmora::app::CveyraDlg;

namespace {

fs::path g_tmp;

int Dx(int dlu) {
    return dlu * 7 / 4;
}
int Dy(int dlu) {
    return dlu * 15 / 8;
}

class WindowFit : public ::testing::Test {
  protected:
    void SetUp() override {
        CveyraDlg::Options o;
        o.title = "test-fit-" + std::to_string(::getpid());
        o.messageBox = std::make_shared<kelmora::app::RecordingMessageBox>();
        o.enumerateAdapters = [] {
            return std::optional(std::vector<kelmora::app::CaptureAdapter>{});
        };
        o.readAdapterTable = [] { return std::vector<kelmora::platform::AdapterEntry>{}; };
        dlg_ = std::make_unique<CveyraDlg>(o);
        // As after a login: the maintenance buttons take their places too.
        for (const char* id : {"1034", "1035"})
            dlg_->findChild<QWidget*>(QString::fromLatin1(id))->show();
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        QApplication::processEvents();
    }

    QWidget* Named(const char* name) const {
        return dlg_->findChild<QWidget*>(QString::fromLatin1(name));
    }
    // The fixed-position controls above the filter line and the list's tabs:
    // children of the window, or of the top area's scrolled widget.
    QList<QWidget*> TopControls() const {
        QList<QWidget*> top;
        const int filterTop = InWindow(Named("filter")).top();
        for (QWidget* w : dlg_->findChildren<QWidget*>()) {
            QWidget* parent = w->parentWidget();
            if (parent != dlg_.get() && parent->objectName() != QLatin1String("topControls"))
                continue;
            if (w->isWindow() || !w->isVisibleTo(dlg_.get()) || qobject_cast<QMenuBar*>(w) ||
                qobject_cast<QScrollArea*>(w) || w->objectName() == QLatin1String("listTabs") ||
                InWindow(w).top() >= filterTop)
                continue;
            top.push_back(w);
        }
        return top;
    }
    // KELMORA_FIT_SHOT=/tmp/w.png saves the window as the test saw it.
    void SaveShot() const {
        if (const char* path = std::getenv("KELMORA_FIT_SHOT"))
            dlg_->grab().save(QString::fromLocal8Bit(path));
    }
    QRect InWindow(const QWidget* w) const {
        return QRect(w->mapTo(dlg_.get(), QPoint()), w->size());
    }

    std::unique_ptr<CveyraDlg> dlg_;
};

// At scale 1.0 on 1366x768 the window is laid out as before: every control at
// its place in dialog units below the menu bar, the list to 20 pixels inside
// the window's edges, no scroll bar.
TEST_F(WindowFit, ScaleOneKeepsEveryControlInPlace) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(room.size(), QSize(1366, 768)) << "run without QT_SCALE_FACTOR";
    SaveShot();
    const int menu = dlg_->findChild<QMenuBar*>(QStringLiteral("menuBar"))->height();
    struct Place {
        const char* name;
        int x, y, cx, cy;
    };
    const Place places[] = {
        {"1004", 70, 7, 225, 12},    {"1005", 70, 23, 175, 8},        {"1007", 246, 21, 50, 14},
        {"1002", 75, 47, 100, 13},   {"1009", 75, 63, 100, 13},       {"1011", 75, 79, 100, 13},
        {"1006", 183, 48, 50, 14},   {"1010", 184, 66, 102, 10},      {"1034", 306, 8, 60, 14},
        {"1035", 369, 8, 71, 14},    {"1020", 306, 39, 50, 14},       {"1003", 306, 58, 51, 14},
        {"1008", 306, 78, 51, 14},   {"1039", 371, 27, 179, 69},      {"1040", 392, 41, 156, 8},
        {"1046", 388, 52, 157, 8},   {"1041", 375, 64, 174, 8},       {"1042", 374, 77, 174, 8},
        {"filter", 7, 105, 230, 12}, {"listTabs", 245, 104, 120, 14},
    };
    for (const Place& p : places) {
        QWidget* w = Named(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(InWindow(w), QRect(Dx(p.x), Dy(p.y) + menu, Dx(p.cx), Dy(p.cy))) << p.name;
    }
    // The frames and fixed labels, found by their texts (the labels may be
    // wider than their units, to show the whole text).
    struct Fixed {
        const char* text;
        int x, y, cx, cy;
    };
    const Fixed fixed[] = {{"Static", 21, 0, 278, 38},    {"Device", 22, 37, 275, 64},
                           {"Interface", 24, 9, 30, 8},   {"Description", 24, 23, 35, 8},
                           {"IP Address", 32, 50, 40, 8}, {"Sub Mask", 32, 66, 40, 8},
                           {"Gateway", 32, 80, 40, 8}};
    for (const Fixed& f : fixed) {
        QWidget* found = nullptr;
        for (auto* g : dlg_->findChildren<QGroupBox*>())
            if (g->title() == QLatin1String(f.text))
                found = g;
        for (auto* l : dlg_->findChildren<QLabel*>())
            if (l->objectName().isEmpty() && l->text() == QLatin1String(f.text))
                found = l;
        ASSERT_NE(found, nullptr) << f.text;
        const QRect r = InWindow(found);
        EXPECT_EQ(r.topLeft(), QPoint(Dx(f.x), Dy(f.y) + menu)) << f.text;
        EXPECT_EQ(r.height(), Dy(f.cy)) << f.text;
        if (qobject_cast<QGroupBox*>(found))
            EXPECT_EQ(r.width(), Dx(f.cx)) << f.text;
        else
            EXPECT_GE(r.width(), Dx(f.cx)) << f.text;
    }
    // The first size: every column of the list, the screen's height less 80.
    EXPECT_EQ(dlg_->size(), QSize(1326, 688));
    const QRect list = InWindow(Named("1000"));
    EXPECT_EQ(list,
              QRect(Dx(7), Dy(105 + CveyraDlg::kFilterRowDlu) + menu, dlg_->width() - 20 - Dx(7),
                    dlg_->height() - 20 - Dy(105 + CveyraDlg::kFilterRowDlu) - menu));
    EXPECT_EQ(dlg_->focusWidget(), Named("1004")) << "the first focus on the adapter choice";
    if (auto* area = dlg_->findChild<QScrollArea*>(QStringLiteral("topArea"))) {
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "no scroll bar when all fits";
    }
}

// At scale 1.5 (911x512 logical pixels) the window fits the screen, the list
// takes the height left below the top area, and every control of the top
// area lies within the window and out of the list's way, or the top area's
// scroll area brings it into view whole.
TEST_F(WindowFit, SmallScaledScreenReachesEveryControl) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(room.size(), QSize(911, 512)) << "run with QT_SCALE_FACTOR=1.5";
    SaveShot();
    EXPECT_LE(dlg_->width(), room.width());
    EXPECT_LE(dlg_->height(), room.height());
    EXPECT_LE(dlg_->minimumWidth(), room.width());
    EXPECT_LE(dlg_->minimumHeight(), room.height());

    const QRect filter = InWindow(Named("filter"));
    const QRect list = InWindow(Named("1000"));
    EXPECT_TRUE(dlg_->rect().contains(filter));
    EXPECT_TRUE(dlg_->rect().contains(InWindow(Named("listTabs"))));
    EXPECT_EQ(list.right(), dlg_->width() - 21);
    EXPECT_EQ(list.bottom(), dlg_->height() - 21);
    EXPECT_GE(list.top(), filter.bottom());
    EXPECT_GT(list.height(), 150) << "the list keeps the remaining height";

    const QList<QWidget*> top = TopControls();
    ASSERT_GE(top.size(), 25);
    for (QWidget* w : top) {
        const QString name = w->objectName().isEmpty()
                                 ? (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                             : qobject_cast<QGroupBox*>(w)->title())
                                 : w->objectName();
        QScrollArea* area = nullptr;
        for (QWidget* p = w->parentWidget(); p != nullptr && area == nullptr; p = p->parentWidget())
            area = qobject_cast<QScrollArea*>(p);
        if (area != nullptr) {
            area->ensureWidgetVisible(w, 0, 0);
            QApplication::processEvents();
            const QWidget* view = area->viewport();
            EXPECT_TRUE(view->rect().contains(QRect(w->mapTo(view, QPoint()), w->size())))
                << name.toStdString() << " is scrolled into view whole";
            EXPECT_TRUE(dlg_->rect().contains(InWindow(view)));
            EXPECT_LT(InWindow(view).bottom(), filter.top()) << "the view stays above the filter";
        } else {
            EXPECT_TRUE(dlg_->rect().contains(InWindow(w))) << name.toStdString();
            EXPECT_LT(InWindow(w).bottom(), filter.top()) << name.toStdString();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // One 1366x768 screen (the laptop size), settings in this run's own folder.
    g_tmp = fs::temp_directory_path() / ("kelmora-fit-" + std::to_string(::getpid()));
    fs::create_directories(g_tmp);
    setenv("XDG_CONFIG_HOME", (g_tmp / "config").c_str(), 1);
    setenv("KELMORA_HOME", g_tmp.c_str(), 1);
    kelmora::testing::UseLaptopScreen(g_tmp);
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    fs::remove_all(g_tmp);
    return rc;
}
