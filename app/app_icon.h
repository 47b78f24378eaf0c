// The program's own icon: a ring of four switches, drawn in code so the
// window and the About box show it whatever icon theme the desktop has.
#pragma once

#include <QIcon>

namespace kelmora::app {

QIcon AppIcon();

}  // namespace kelmora::app
