#include "dialogs/ip_address_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace kelmora::dialogs {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("octet%1").arg(i));
        // Digits only; a value above 255 is clamped as it is typed.
        f->setValidator(new QIntValidator(0, 999, f));
        f->setMaxLength(3);
        f->setAlignment(Qt::AlignCenter);
        f->installEventFilter(this);
        fields_[static_cast<size_t>(i)] = f;
        layout->addWidget(f);
        if (i < 3)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        connect(f, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            QLineEdit* field = fields_[static_cast<size_t>(i)];
            if (t.toUInt() > 255)
                field->setText(QStringLiteral("255"));
            // Three digits move on to the next field, as in the system control.
            if (field->text().size() == 3)
                FocusField(i + 1);
        });
    }
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Period || key->text() == QStringLiteral(".")) {
            for (int i = 0; i < 4; ++i) {
                if (watched == fields_[static_cast<size_t>(i)]) {
                    FocusField(i + 1);
                    return true;  // the dot itself is never typed into a field
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void IpAddressEdit::FocusField(int i) {
    if (i < 0 || i > 3)
        return;
    QLineEdit* next = fields_[static_cast<size_t>(i)];
    next->setFocus();
    next->selectAll();
}

uint32_t IpAddressEdit::Address() const {
    uint32_t v = 0;
    for (auto* f : fields_)
        v = (v << 8) | std::min<uint32_t>(f->text().toUInt(), 255);
    return v;
}

void IpAddressEdit::SetAddress(uint32_t address) {
    for (int i = 0; i < 4; ++i)
        fields_[static_cast<size_t>(i)]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
}

void IpAddressEdit::Clear() {
    for (auto* f : fields_)
        f->clear();
}

bool IpAddressEdit::IsBlank() const {
    for (auto* f : fields_)
        if (!f->text().isEmpty())
            return false;
    return true;
}

}  // namespace kelmora::dialogs
