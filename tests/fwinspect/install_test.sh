#!/bin/sh
# Installs the library, header, .pc file and inspector into a scratch prefix,
# then builds a C caller with pkg-config against that prefix and runs it and
# the installed inspector.
set -eu
build=$1
src=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/fwinspect_install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
for component in fwinspect fwinspect-dev fwinspect-tool; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done

pc=$(dirname "$(find "$prefix" -name managed_qorvelCPUtypeCheck.pc)")
export PKG_CONFIG_PATH="$pc"
flags=$(pkg-config --cflags --libs managed_qorvelCPUtypeCheck)
libdir=$(pkg-config --variable=libdir managed_qorvelCPUtypeCheck)
test -f "$(pkg-config --variable=includedir managed_qorvelCPUtypeCheck)/managed_qorvelCPUtypeCheck.h"

cc -std=c11 -Wall -Werror -o "$prefix/caller" "$src/library_c_test.c" $flags
LD_LIBRARY_PATH="$libdir" "$prefix/caller"

# the installed inspector finds the library beside it without LD_LIBRARY_PATH
"$prefix/bin/veyra-fwinspect" --help >/dev/null
