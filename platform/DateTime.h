#pragma once
// TDateTime: days since 30 December 1899, local time; the fraction is the time
// of day. Conversions from and to the system clock.
#include <chrono>
#include <ctime>

using TDateTime = double;

// 1970-01-01, the system clock's epoch, as a TDateTime (counted from 1899-12-30).
inline constexpr double kUnixEpochDays = 25569.0;

TDateTime Now();
TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point T);
std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime D);
// The local calendar fields of D (tm_year etc. as in struct tm) and its milliseconds.
std::tm DecodeDateTime(TDateTime D, int* Milliseconds = nullptr);
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0,
                         int Millisecond = 0);
