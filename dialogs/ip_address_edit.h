// The IP-address control: four octet fields side by side. Its value is a
// 32-bit host-order number with the first field in the most significant byte.
// Each field holds 0 to 255 (a larger number is clamped to 255 as it is
// typed); "." and a third digit move on to the next field.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

namespace kelmora::dialogs {

class IpAddressEdit : public QWidget {
    Q_OBJECT
  public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // Empty fields count as 0.
    uint32_t Address() const;
    void SetAddress(uint32_t address);
    void Clear();
    bool IsBlank() const;
    QLineEdit* Field(int i) const { return fields_[static_cast<size_t>(i)]; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FocusField(int i);
    std::array<QLineEdit*, 4> fields_{};
};

}  // namespace kelmora::dialogs
