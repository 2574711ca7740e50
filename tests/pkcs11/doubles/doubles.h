// What a test needs to drive the PKCS #11 doubles of this folder (built as modules into
// NPQ_TEST_P11_DOUBLE_DIR: libnpq_p11_shim.so and libnpq_p11_sm2_token.so).
#pragma once

#include <p11-kit/pkcs11.h>

namespace npq_p11 {

// The pass-through shim forwards every call to the module this variable names.
inline constexpr char kShimModuleVariable[] = "NPQ_P11_SHIM_MODULE";

// The shim reads the file this variable names at every call; absent or empty: no rule. Lines:
//   fail <function> <CKR> [from <n>] [to <m>]
//                                      the function answers CKR without calling the module, from its
//                                      n-th call (default 1) to its m-th (default: every later one).
//                                      Calls are counted afresh whenever the file's text changes.
//   token-flags <+|-><CKF> ...          C_GetTokenInfo sets (+) or clears (-) these flags.
//   slot-flags <+|-><CKF> ...           the same for C_GetSlotInfo.
//   pin <text>                          C_Login given no PIN (a PIN-pad reader) logs in with this one.
//   token-serial <text>                 C_GetTokenInfo gives every token this serial number (the
//                                      virtual tokens of one card).
//   sessions <path>                     each session opened and each C_CloseSession is written to the
//                                      file as a line "open <handle>" or "close <handle>".
// Numbers are C literals (0x32 or 50); other lines and text after '#' are ignored.
inline constexpr char kShimRulesVariable[] = "NPQ_P11_SHIM_RULES";

// The SM2 token double holds the key and certificate of these files (PEM or DER).
inline constexpr char kSm2KeyVariable[] = "NPQ_P11_SM2_KEY";
inline constexpr char kSm2CertificateVariable[] = "NPQ_P11_SM2_CERT";

// Its one token.
inline constexpr CK_SLOT_ID kSm2Slot = 3;
inline constexpr char kSm2TokenLabel[] = "SM2 Double";
inline constexpr char kSm2TokenSerial[] = "SM2D0001";
inline constexpr char kSm2Pin[] = "246810";
inline constexpr unsigned char kSm2KeyId[] = {0x53, 0x01};

// Its maker's SM2 signing mechanism: input the 32-byte e = SM3(Z || M), output r || s (64 bytes,
// big-endian), as PKCS #11 ECDSA does.
inline constexpr CK_MECHANISM_TYPE kSm2Mechanism = CKM_VENDOR_DEFINED + 0x5332;

}  // namespace npq_p11
