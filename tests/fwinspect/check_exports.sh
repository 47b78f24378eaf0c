#!/bin/sh
# The library's dynamic symbol table must define exactly one symbol.
set -eu
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '{print $NF}')
if [ "$defined" != "managed_qorvelCPUtypeCheck_test" ]; then
    echo "exported symbols of $lib:" >&2
    echo "$defined" >&2
    exit 1
fi
