// Test helper: the vault versions that the tests speak to, by name (kPeer<major>_<minor>, a
// third number for a build), so that every test means the same version by the same name.
#ifndef TESTSUPPORT_VAULTVERSIONS_H_
#define TESTSUPPORT_VAULTVERSIONS_H_

#include "nimbrageneric/util/BINVERSIONINFO.h"

namespace testsupport {

inline constexpr BINVERSIONINFO kPeer3_00 = {3, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer3_10 = {3, 10, 0, 0};
inline constexpr BINVERSIONINFO kPeer3_50 = {3, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer3_51 = {3, 51, 0, 0};
inline constexpr BINVERSIONINFO kPeer4_00 = {4, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer4_50 = {4, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer4_60 = {4, 60, 0, 0};
inline constexpr BINVERSIONINFO kPeer5_00 = {5, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer5_50 = {5, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer5_90 = {5, 90, 0, 0};
inline constexpr BINVERSIONINFO kPeer6_00 = {6, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer6_50 = {6, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer7_00 = {7, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer7_10 = {7, 10, 10, 0};
inline constexpr BINVERSIONINFO kPeer7_10_59 = {7, 10, 59, 0};
inline constexpr BINVERSIONINFO kPeer7_10_60 = {7, 10, 60, 0};
inline constexpr BINVERSIONINFO kPeer7_20_10 = {7, 20, 10, 0};
inline constexpr BINVERSIONINFO kPeer7_50 = {7, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer8_00 = {8, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer8_50 = {8, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer8_60 = {8, 60, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_00 = {9, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_01 = {9, 0, 1, 0};
inline constexpr BINVERSIONINFO kPeer9_10 = {9, 10, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_30 = {9, 30, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_50 = {9, 50, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_60 = {9, 60, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_70 = {9, 70, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_80 = {9, 80, 0, 0};
inline constexpr BINVERSIONINFO kPeer9_90 = {9, 90, 0, 0};
inline constexpr BINVERSIONINFO kPeer10_00 = {10, 0, 0, 0};
inline constexpr BINVERSIONINFO kPeer10_01 = {10, 1, 0, 0};
inline constexpr BINVERSIONINFO kPeer11_01 = {11, 1, 0, 0};
inline constexpr BINVERSIONINFO kPeer11_02 = {11, 2, 0, 0};
inline constexpr BINVERSIONINFO kPeer11_05 = {11, 5, 0, 0};
inline constexpr BINVERSIONINFO kPeer11_07 = {11, 7, 0, 0};
inline constexpr BINVERSIONINFO kPeer12_01 = {12, 1, 0, 0};

}  // namespace testsupport

#endif  // TESTSUPPORT_VAULTVERSIONS_H_
