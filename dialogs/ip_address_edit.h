// The IP-address control: four octet fields side by side. Its value is a
// 32-bit host-order number with the first field in the most significant byte.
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

  private:
    std::array<QLineEdit*, 4> fields_{};
};

}  // namespace kelmora::dialogs
