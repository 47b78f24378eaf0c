#include "dialogs/ip_address_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QValidator>

#include <algorithm>
#include <functional>
#include <utility>

namespace kelmora::dialogs {
namespace {

// Up to three digits. Text with a dot (a pasted or dropped address) goes to
// the control, which fills all four fields with it when it is a whole one;
// the field itself never takes it.
class OctetValidator : public QValidator {
  public:
    OctetValidator(QObject* parent, std::function<void(const QString&)> dotted)
        : QValidator(parent), dotted_(std::move(dotted)) {}
    State validate(QString& input, int&) const override {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{0,3}$"));
        if (digits.match(input).hasMatch())
            return Acceptable;
        if (input.contains(QLatin1Char('.')))
            dotted_(input);
        return Invalid;
    }

  private:
    std::function<void(const QString&)> dotted_;
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        auto* f = new QLineEdit(this);
        f->setObjectName(QStringLiteral("octet%1").arg(i));
        f->setValidator(new OctetValidator(f, [this](const QString& text) {
            // After the validator has answered: the fill edits the fields.
            QTimer::singleShot(0, this, [this, text] { TakePastedAddress(text); });
        }));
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

std::optional<uint32_t> IpAddressEdit::ParseWholeAddress(const QString& text) {
    static const QRegularExpression dotted(
        QStringLiteral("^\\s*([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\s*$"));
    const QRegularExpressionMatch m = dotted.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    uint32_t v = 0;
    for (int i = 1; i <= 4; ++i) {
        const uint32_t octet = m.captured(i).toUInt();
        if (octet > 255)
            return std::nullopt;
        v = (v << 8) | octet;
    }
    return v;
}

bool IpAddressEdit::TakePastedAddress(const QString& text) {
    // A field's text with the paste in it: its own digits may stand around
    // the pasted address, so the address is looked for on its own first.
    static const QRegularExpression inside(
        QStringLiteral("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}"));
    std::optional<uint32_t> v = ParseWholeAddress(text);
    if (!v) {
        const QRegularExpressionMatch m = inside.match(text);
        if (m.hasMatch())
            v = ParseWholeAddress(m.captured(0));
    }
    if (!v)
        return false;
    SetAddress(*v);
    FocusField(3);
    return true;
}

int IpAddressEdit::IndexOf(const QObject* field) const {
    for (int i = 0; i < 4; ++i)
        if (field == fields_[static_cast<size_t>(i)])
            return i;
    return -1;
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int i = IndexOf(watched);
    if (i < 0)
        return QWidget::eventFilter(watched, event);
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = fields_[static_cast<size_t>(i)];
    if (key->key() == Qt::Key_Period || key->text() == QStringLiteral(".")) {
        // The dot itself is never typed into a field. In an empty field it
        // is the separator that a third digit has already passed (or a
        // slip): ignored, never a move past a field left empty.
        if (!field->text().isEmpty())
            FocusField(i + 1);
        return true;
    }
    if (key->key() == Qt::Key_Backspace && field->text().isEmpty() && i > 0) {
        // Backspace in an empty field goes on in the one before.
        QLineEdit* previous = fields_[static_cast<size_t>(i - 1)];
        previous->setFocus();
        previous->end(false);
        previous->backspace();
        return true;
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

std::optional<uint32_t> IpAddressEdit::CompleteAddress() const {
    for (auto* f : fields_)
        if (f->text().isEmpty())
            return std::nullopt;
    return Address();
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
