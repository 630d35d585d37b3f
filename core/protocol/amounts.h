#pragma once
// Conversion between integer base units and decimal text: the one way the
// wallet parses and shows native and token amounts. Every parser refuses
// text longer than a 256-bit value's digits plus kMaxAmountDecimals with
// QuantityTooLongError, and an integer part over 78 digits likewise. Amounts are exact
// integers; a double appears only in the display rounding of
// formatBalanceWei and formatTokenAmount.
#include <string>
#include <string_view>

#include "core/protocol/encoding.h"

namespace taloxen::protocol {

// Token decimals above this fail with "decimals must be an integer from 0 to
// 255" (ERC-20 decimals are a uint8; larger values would only exhaust memory).
inline constexpr unsigned kMaxAmountDecimals = 255;

// Exact decimal text of value / 10^decimals: "-" for negatives, "0" integer
// part when there is none, no trailing fraction zeros, no "." without fraction.
std::string formatUnits(const BigInt& value, unsigned decimals);
// Optional "-", then digits with an optional "." and fraction, or "." and
// digits. A fraction longer than `decimals` is cut and rounded up by one unit
// when the first dropped digit is 5 or more.
BigInt parseUnits(std::string_view text, unsigned decimals);

// Balance and amount label: the ether text as a double printed with exactly
// `fractionDigits` digits (toFixed rounding).
std::string formatBalanceWei(const BigInt& wei, int fractionDigits = 4);
// Editable amount field: negatives count as 0; exact text cut (not rounded)
// to `maximumFractionDigits`, trailing zeros and a bare "." dropped.
std::string formatNativeAmountInput(const BigInt& wei, unsigned decimals = 18,
                                    unsigned maximumFractionDigits = 6);
// As formatBalanceWei with the token's decimals.
std::string formatTokenAmount(const BigInt& amount, unsigned decimals, int fractionDigits = 4);
// The send form's amount: "Amount must be a positive decimal number." or
// "Amount must be greater than zero.". A comma is accepted only as an en-US
// thousands separator in the integer part ("1,000.5"); "0,5" is refused rather
// than read as 5.
BigInt parseNativeAmountToWei(std::string_view text, unsigned decimals = 18);
// Device-key form: digits, optionally "." and 1 to 18 digits, else
// "Enter a TLX amount such as 0.25.". Zero is accepted.
BigInt parseTlxToWei(std::string_view text);

// Token amounts: exact, truncated to `maximumFractionDigits`.
std::string formatTokenUnits(const BigInt& amount, unsigned decimals,
                             unsigned maximumFractionDigits = 6);
// "Enter a decimal amount." or "This token supports at most {decimals}
// decimal places."; no rounding; zero is accepted.
BigInt parseTokenAmount(std::string_view text, unsigned decimals);

}  // namespace taloxen::protocol
