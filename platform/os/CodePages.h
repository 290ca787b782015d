#pragma once
// Code pages. The system (ANSI) code page is UTF-8 and the OEM code page is 437.
//
// Windows-style OEM conversions behave as on a Western Windows system, whose ANSI code page is
// 1252: OemToAnsi maps 437 bytes to 1252 bytes and AnsiToOem maps them back, a character that the
// target page lacks becoming "?". Bytes below 0x80 pass unchanged. A stored name survives the
// round trip AnsiToOem(OemToAnsi(name)) exactly when every character exists in both pages; its
// text in the system code page is then Oem437ToUtf8(name).
#include <string>

std::string OemToAnsi(const std::string& oem437);
std::string AnsiToOem(const std::string& cp1252);

// Conversions to and from the system code page (UTF-8). Bytes that are not valid UTF-8, and
// characters the target page lacks, become "?".
std::string Oem437ToUtf8(const std::string& oem437);
std::string Utf8ToOem437(const std::string& utf8);
std::string Cp1252ToUtf8(const std::string& cp1252);
std::string Utf8ToCp1252(const std::string& utf8);

// Unicode simple lower-casing of each character (the C.UTF-8 locale's towlower); bytes that are
// not valid UTF-8 stay as they are.
std::string CharLowerText(const std::string& utf8);
