#include "reporting/ReportTexts.h"

namespace cephlink {

std::wstring StatusAtomText(std::wstring_view status) {
  // Cut by code units, as the atom table counts them.
  return std::wstring(status.substr(0, kMaxAtomText));
}

std::wstring CreateDirectoryFailedText(std::wstring_view directory) {
  return L"Could not create the directory " + std::wstring(directory) + L"!";
}

std::wstring CopyFailedText(std::wstring_view source, std::wstring_view stored,
                            std::wstring_view systemText) {
  // The drive part is the first two characters: "C:" for a drive letter,
  // the two leading backslashes for a network path.
  std::wstring text = L"Ett fel uppstod n\u00e4r filen ";
  text += source;
  text += L" kopierades till ";
  text += stored;
  text += L"!";
  text += L"\r\r";
  text += L"Kontrollera diskutrymmet p\u00e5 ";
  text += stored.substr(0, 2);
  text += L", kontrollera \u00e4ven skrivr\u00e4ttigheterna till den angivna utkatalogen!";
  text += L"\r\r";
  text += systemText;
  return text;
}

std::wstring NumbersExhaustedText(std::wstring_view directory) {
  return L"No free image number is left in the directory " + std::wstring(directory) + L"!";
}

}  // namespace cephlink
