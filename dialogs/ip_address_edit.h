// The IP-address control: four octet fields side by side. Its value is a
// 32-bit host-order number with the first field in the most significant byte.
// Each field holds 0 to 255 (a larger number is clamped to 255 as it is
// typed). A third digit moves on to the next field; a "." in a field with
// digits moves on, and a "." in an empty field (right after such a move) is
// ignored. Pasting or dropping a dotted address into any field fills all four.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class QLineEdit;

namespace kelmora::dialogs {

class IpAddressEdit : public QWidget {
    Q_OBJECT
  public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // Empty fields count as 0 (the value the system control reports).
    uint32_t Address() const;
    // The address when all four fields hold a number, else nullopt: an empty
    // field is never taken as 0 without a word.
    std::optional<uint32_t> CompleteAddress() const;
    void SetAddress(uint32_t address);
    void Clear();
    bool IsBlank() const;
    QLineEdit* Field(int i) const { return fields_[static_cast<size_t>(i)]; }

    // A whole dotted address ("192.168.10.254", blanks around it allowed),
    // each number 0 to 255; nullopt for anything else.
    static std::optional<uint32_t> ParseWholeAddress(const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FocusField(int i);
    // Text that arrived in field `i` holding a dot: a whole address fills all
    // four fields; true when it did.
    bool TakePastedAddress(const QString& text);
    int IndexOf(const QObject* field) const;
    std::array<QLineEdit*, 4> fields_{};
};

}  // namespace kelmora::dialogs
