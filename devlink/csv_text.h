// The CSV writer and reader of the device table's export and of address
// plans. They live in core, which the firmware job report shares without
// depending on devlink.
#pragma once

#include "core/csv_text.h"

namespace kelmora::devlink {

using core::CsvField;
using core::CsvLine;
using core::CsvRecord;
using core::NeutraliseFormula;
using core::ReadCsv;
using core::RestoreFormula;

}  // namespace kelmora::devlink
