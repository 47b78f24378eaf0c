#include "dialogs/ip_address_edit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

namespace kelmora::dialogs {

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("octet%1").arg(i));
        f->setValidator(new QIntValidator(0, 255, f));
        f->setMaxLength(3);
        f->setAlignment(Qt::AlignCenter);
        fields_[static_cast<size_t>(i)] = f;
        layout->addWidget(f);
        if (i < 3)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        // Three digits or a dot move on to the next field, as in the system control.
        if (i < 3) {
            connect(f, &QLineEdit::textEdited, this, [this, i](const QString& t) {
                if (t.size() == 3 || t.endsWith(QLatin1Char('.'))) {
                    if (t.endsWith(QLatin1Char('.')))
                        fields_[static_cast<size_t>(i)]->setText(t.chopped(1));
                    fields_[static_cast<size_t>(i + 1)]->setFocus();
                    fields_[static_cast<size_t>(i + 1)]->selectAll();
                }
            });
        }
    }
}

uint32_t IpAddressEdit::Address() const {
    uint32_t v = 0;
    for (auto* f : fields_)
        v = (v << 8) | (static_cast<uint32_t>(f->text().toUInt()) & 0xFF);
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
