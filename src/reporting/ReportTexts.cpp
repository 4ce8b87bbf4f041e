#include "reporting/ReportTexts.h"

namespace cephlink {

std::wstring StatusAtomText(std::wstring_view status) {
  // Cut by code units, as the atom table counts them.
  return std::wstring(status.substr(0, kMaxAtomText));
}

}  // namespace cephlink
