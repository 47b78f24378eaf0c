// The main window's controls: their places in dialog units, ids, texts,
// signals and accelerators, the resize rule and the status bar panes.
#include "app/veyradlg.h"

#include "app/adapter_list_delegate.h"

#include "app/app_icon.h"
#include "app/device_list_view.h"
#include "app/firmware_dlg.h"
#include "app/history_panel.h"
#include "app/window_widgets.h"
#include "devlink/list_rows.h"
#include "dialogs/ip_address_edit.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTabBar>

#include <algorithm>

namespace kelmora::app {

namespace {

// Dialog units of the 9-point dialog font to pixels.
int Dx(int dlu) {
    // The product is taken before the division, so the fraction is dropped once at the end: 571
    // units give 3997 / 4 = 999 pixels, where 571 / 4 * 7 would give 994.
    return dlu * 7 / 4;
}
int Dy(int dlu) {
    return dlu * 15 / 8;
}

}  // namespace

void CveyraDlg::BuildControls() {
    setWindowTitle(Q(options_.title));
    // The application icon, as large and small icon: the program's own.
    setWindowIcon(AppIcon());
    setObjectName(QStringLiteral("102"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont dialogFont = font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);

    // The controls above the list keep their places on a widget of their
    // own; on a screen too narrow for them (1366x768 at scale 1.5) its scroll
    // area scrolls sideways instead of cutting the Info panel off.
    topArea_ = new QScrollArea(this);
    topArea_->setObjectName(QStringLiteral("topArea"));
    topArea_->setFrameShape(QFrame::NoFrame);
    // The focus goes to the controls, as without the area (the first focus
    // stays on the adapter choice); a control given the focus is scrolled
    // into view.
    topArea_->setFocusPolicy(Qt::NoFocus);
    topArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    topArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    topControls_ = new QWidget(topArea_);
    topControls_->setObjectName(QStringLiteral("topControls"));
    QWidget* top = topControls_;

    auto place = [](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry(Dx(x), Dy(y), Dx(cx), Dy(cy));
    };
    auto label = [&](const QString& text, int x, int y, int cx, int cy, int id = -1) {
        auto* l = new QLabel(text, top);
        if (id != -1)
            l->setObjectName(IdName(id));
        place(l, x, y, cx, cy);
        // Fixed labels never clip their text, whatever the font's metrics.
        if (id == -1)
            l->resize(std::max(l->width(), l->sizeHint().width()), l->height());
        return l;
    };
    auto button = [&](const QString& text, int id, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(text, top);
        b->setObjectName(IdName(id));
        b->setAutoDefault(false);
        place(b, x, y, cx, cy);
        return b;
    };
    auto group = [&](const QString& text, int id, int x, int y, int cx, int cy) {
        auto* g = new QGroupBox(text, top);
        if (id != -1)
            g->setObjectName(IdName(id));
        place(g, x, y, cx, cy);
        g->lower();
        return g;
    };
    auto ipEdit = [&](int id, int x, int y) {
        auto* e = new IpAddressEdit(top);
        e->setObjectName(IdName(id));
        place(e, x, y, 100, 13);
        return e;
    };

    group(tr("Static"), -1, 21, 0, 278, 38);
    label(tr("Interface"), 24, 9, 30, 8);
    interface_ = new QComboBox(top);
    interface_->setObjectName(IdName(IDC_INTERFACE));
    interface_->setEditable(true);
    interface_->setInsertPolicy(QComboBox::NoInsert);
    interface_->setItemDelegate(new AdapterListDelegate(interface_));
    place(interface_, 70, 7, 225, 12);
    label(tr("Description"), 24, 23, 35, 8);
    desc_ = label(tr("Interface's Desc"), 70, 23, 175, 8, IDC_DESC);
    localNetwork_ = button(tr("Local Network"), IDC_LOCALNETWORK, 246, 21, 50, 14);

    group(tr("Device"), -1, 22, 37, 275, 64);
    label(tr("IP Address"), 32, 50, 40, 8);
    label(tr("Sub Mask"), 32, 66, 40, 8);
    label(tr("Gateway"), 32, 80, 40, 8);
    ipAddress_ = ipEdit(IDC_IPADDRESS, 75, 47);
    subMask_ = ipEdit(IDC_SUBMASK, 75, 63);
    gateway_ = ipEdit(IDC_GATEWAY, 75, 79);
    ipSetting_ = button(tr("IP Setting"), IDC_IPSETTING, 183, 48, 50, 14);
    autoInc_ = new QCheckBox(tr("Auto IP Address Increment"), top);
    autoInc_->setObjectName(IdName(IDC_AUTOINC));
    place(autoInc_, 184, 66, 102, 10);

    fwUpdate_ = button(tr("Firmware Update"), IDC_FWUPDATE, 306, 8, 60, 14);
    devMac_ = button(tr("Device MacAddress "), IDC_DEVMAC, 369, 8, 71, 14);
    config_ = button(tr("Config"), IDC_CONFIG, 306, 39, 50, 14);
    scan_ = button(tr("ScanStart"), IDC_SCAN, 306, 58, 51, 14);
    refresh_ = button(tr("Refresh"), IDC_REFRESH, 306, 78, 51, 14);

    group(tr("Info"), IDC_INFO, 371, 27, 179, 69);
    label(tr("Ver: "), 392, 41, 156, 8, IDC_VER);
    label(tr("Date:"), 388, 52, 157, 8, IDC_DATE)->setEnabled(false);
    label(tr("Company: "), 375, 64, 174, 8, IDC_COMPANY);
    label(tr("Copyright: "), 374, 77, 174, 8, IDC_COPYRIGHT);
    // Down to the list's tab row; as wide as the controls reach, with the
    // list's margin on the right.
    topControls_->resize(topControls_->childrenRect().right() + 1 + kEdgeMargin, Dy(104));
    topArea_->setWidget(topControls_);
    topArea_->setGeometry(0, 0, topControls_->width(), topControls_->height());

    // The filter line sits above the list, which starts one line lower.
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(tr("Filter by MAC, IP, model, version or location (Ctrl+F)"));
    filter_->setClearButtonEnabled(true);
    place(filter_, 7, 105, 230, 12);
    list_ = new DeviceListView(this);
    list_->setObjectName(IdName(IDC_LIST));
    place(list_, 7, 105 + kFilterRowDlu, 555, 186 - kFilterRowDlu);
    // Devices | History: the journal's history takes the list's place.
    listTabs_ = new QTabBar(this);
    listTabs_->setObjectName(QStringLiteral("listTabs"));
    listTabs_->setDrawBase(false);
    listTabs_->addTab(tr("Devices"));
    listTabs_->addTab(tr("History"));
    place(listTabs_, 245, 104, 120, 14);
    connect(listTabs_, &QTabBar::currentChanged, this, [this](int tab) { OnListTab(tab); });
    connect(list_, &DeviceListView::HistoryAsked, this,
            [this](const QString& mac) { ShowHistory(mac); });

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(IdName(IDC_STATUSBAR));
    statusBar_->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        auto* pane = new QLabel(statusBar_);
        pane->setObjectName(IdName(2000 + i));
        statusBar_->addWidget(pane, i == 0 ? 2 : 1);  // two thirds and one third
        panes_[static_cast<size_t>(i)] = pane;
    }
    // The scan's state and counts, beside the two panes the scan texts and
    // the duplicate notes use.
    panes_[2] = new QLabel(statusBar_);
    panes_[2]->setObjectName(QStringLiteral("scanState"));
    panes_[2]->setContentsMargins(0, 0, 16, 0);  // apart from the shown count
    statusBar_->addPermanentWidget(panes_[2]);
    shownCount_ = new QLabel(statusBar_);
    shownCount_->setObjectName(QStringLiteral("shownCount"));
    statusBar_->addPermanentWidget(shownCount_);
    connect(list_, &DeviceListView::RowsShown, this, [this](int shown, int total) {
        shownCount_->setText(shown == total ? tr("%1 devices").arg(total)
                                            : tr("%1 of %2 shown").arg(shown).arg(total));
    });
    connect(filter_, &QLineEdit::textChanged, list_, &DeviceListView::SetFilter);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("focusFilter"));
    connect(find, &QShortcut::activated, this, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });

    connect(interface_, &QComboBox::activated, this, [this](int) { OnSelchangeInterface(); });
    connect(scan_, &QPushButton::clicked, this, [this] { OnScanButton(); });
    connect(ipSetting_, &QPushButton::clicked, this, [this] { OnIpSetting(); });
    connect(localNetwork_, &QPushButton::clicked, this, [this] { OnLocalNetwork(); });
    connect(config_, &QPushButton::clicked, this, [this] { OnConfig(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { OnRefreshButton(); });
    connect(fwUpdate_, &QPushButton::clicked, this, [this] { OnFirmwareUpdate(); });
    connect(list_, &DeviceListView::AddressesOfSelectedRow, this,
            [this](const QString& ip, const QString& mask, const QString& gw) {
                uint32_t v = 0;
                if (devlink::ParseDottedOctets(ip.toStdString(), &v))
                    ipAddress_->SetAddress(v);
                if (devlink::ParseDottedOctets(mask.toStdString(), &v))
                    subMask_->SetAddress(v);
                if (devlink::ParseDottedOctets(gw.toStdString(), &v))
                    gateway_->SetAddress(v);
            });

    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("menuBar"));
    AddToolActions();
    AddCaptureAction();
    // Accelerator 137: Ctrl+M gives command 32775, the login. The Tools
    // menu's item is its one binding; the window holds the action too, so the
    // key works while the menu is closed.
    auto* login = new QAction(tr("Operator login…"), this);
    login->setObjectName(QStringLiteral("32775"));
    login->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    login->setShortcutContext(Qt::WindowShortcut);
    connect(login, &QAction::triggered, this, [this] { OnLogin(); });
    addAction(login);
    if (toolsMenu_) {
        toolsMenu_->addSeparator();
        toolsMenu_->addAction(login);
    }

    // The system menu's About item (command 16). X11 window managers own the
    // system menu, so the item lives in the window's context menu and in the
    // Help menu.
    auto* about = new QAction(tr("veyra 정보(&A)..."), this);
    about->setObjectName(QStringLiteral("16"));
    connect(about, &QAction::triggered, this, [this] { OnAbout(); });
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    menuBar_->addMenu(tr("&Help"))->addAction(about);

    // Every control keeps its place below the menu bar.
    const int menuHeight = menuBar_->sizeHint().height();
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != menuBar_ && w != statusBar_ && !w->isWindow())
            w->move(w->x(), w->y() + menuHeight);

    // Room for every column of the list where the screen has it; never so
    // small that the controls overlap.
    QSize minimum(Dx(571), Dy(305) / 2 + menuHeight + Dy(120));
    int width = Dx(571);
    int height = Dy(305) + menuHeight;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // A scaled desktop on a small screen (1366x768 at 1.5) has less room
        // than the dialog's units ask for: the window must still fit, with
        // its frame, so that it can be moved and closed.
        minimum = minimum.boundedTo(room.size() - QSize(16, 48));
        width = std::min(width, room.width() - 16);
        height = std::min(height, room.height() - 48);
        int columns = 0;
        for (int c = 0; c < devlink::kListColumnCount; ++c)
            columns += DeviceListView::ColumnWidth(c);
        width = std::clamp(columns + Dx(7) + 20 + 4, width, std::max(width, room.width() - 40));
        height = std::clamp(room.height() - 80, height, std::max(height, room.height() - 80));
    }
    setMinimumSize(minimum);
    resize(width, height);
    qApp->installEventFilter(this);
}

void CveyraDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    if (topArea_) {
        // The scroll bar shows below the controls when they are wider than
        // the window: the area grows by its height, and the filter, the tabs
        // and the list move down by as much.
        const int bar =
            w < topControls_->width() ? topArea_->horizontalScrollBar()->sizeHint().height() : 0;
        topArea_->setGeometry(0, topArea_->y(), w, topControls_->height() + bar);
        if (const int down = bar - topBarHeight_; down != 0) {
            for (QWidget* below : {static_cast<QWidget*>(filter_), static_cast<QWidget*>(listTabs_),
                                   static_cast<QWidget*>(list_)})
                below->move(below->x(), below->y() + down);
            topBarHeight_ = bar;
        }
    }
    if (list_) {
        QPoint tl = list_->geometry().topLeft();
        list_->setGeometry(tl.x(), tl.y(), std::max(0, w - kEdgeMargin - tl.x()),
                           std::max(0, h - kEdgeMargin - tl.y()));
        if (history_)
            history_->setGeometry(list_->geometry());
    }
    if (statusBar_)
        statusBar_->setGeometry(0, h - kStatusBarHeight, w, kStatusBarHeight);
    if (menuBar_)
        menuBar_->setGeometry(0, 0, w, menuBar_->sizeHint().height());
}

bool CveyraDlg::eventFilter(QObject* watched, QEvent* event) {
    // Enter and Escape never close the window, whichever control has the focus.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        // Objects that are not widgets pass through, as do widgets of other windows, so Enter and
        // Escape still work in dialogs and message boxes opened from here.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                // Accepting a ShortcutOverride tells Qt to deliver the key as a normal press
                // instead of matching shortcuts; that press is then swallowed here too. The
                // focused control never sees it, so Enter in the filter line does nothing.
                event->accept();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CveyraDlg::closeEvent(QCloseEvent* event) {
    // A firmware job still running asks before its progress is lost.
    if (!CFirmwareDlg::CloseRunningJobs(this)) {
        // A refusal keeps the window open and returns before anything is saved.
        event->ignore();
        return;
    }
    SaveWindowState();
    QWidget::closeEvent(event);
}

void CveyraDlg::SetStatusText(int pane, const dialogs::UiText& text) {
    if (pane >= 0 && pane <= 2)
        panes_[static_cast<size_t>(pane)]->setText(text.Shown());
}

std::string CveyraDlg::StatusText(int pane) const {
    if (pane < 0 || pane > 2)
        return {};
    return panes_[static_cast<size_t>(pane)]->text().toStdString();
}

}  // namespace kelmora::app
