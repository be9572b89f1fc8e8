// SPDX-License-Identifier: MIT
// The process-wide number format settings, read once at start from the user's locale.
#pragma once

namespace veltrask::platform {

/// The user's decimal separator. Filled once, on first use or by loadFormatSettings, from the
/// environment's LC_NUMERIC ('.' when it gives none) and never reloaded while the program runs.
char16_t UserDecimalSeparator();

/// Fills the settings from the environment's locale unless they are already filled; called once
/// at start, before anything reads them.
void loadFormatSettings();

/// Sets the separator; for start-up and tests.
void setUserDecimalSeparator(char16_t separator);

/// The decimal separator of the named locale ("" names the environment's, as LC_ALL,
/// LC_NUMERIC and LANG give it); '.' when the locale is unknown or its separator is not one
/// UTF-16 character. Leaves the process locale untouched.
char16_t readDecimalSeparator(const char* localeName);

} // namespace veltrask::platform
