// Amount parsing and display: exact integer arithmetic, browser toFixed
// rounding for labels, truncation for editable fields, and every message.
#include "core/protocol/amounts.h"

#include <gtest/gtest.h>

#include "core/common/errors.h"

namespace taloxen::protocol {
namespace {

// Shorthand for 18-decimal amounts. It relies on parseUnits, so a fault there also shows up in the
// tests that use it.
BigInt tlx(std::string_view decimal) {
  return parseUnits(decimal, 18);
}

// Returns the message of a UserError for comparison. Any other exception passes through and fails
// the test, and the closing text differs from the messages expected here, so a missing throw is
// noticed too.
template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const common::UserError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(Amounts, FormatUnitsIsExact) {
  struct Case {
    const char* value;
    unsigned decimals;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0", 18, "0"},
           {"1", 18, "0.000000000000000001"},
           {"1500000000000000000", 18, "1.5"},
           {"-1500000000000000000", 18, "-1.5"},
           {"1000000000000000000", 18, "1"},
           {"123456789123456789123456789", 18, "123456789.123456789123456789"},
           {"42", 0, "42"},
           {"-7", 2, "-0.07"},
       }) {
    // Values are given as text because some, such as the 27-digit one, do not fit a 64-bit
    // integer. Trailing zeros are dropped, and short values are padded: -7 with 2 decimals becomes
    // -0.07.
    EXPECT_EQ(formatUnits(BigInt(c.value), c.decimals), c.text) << c.value;
  }
}

// Rounding works on the magnitude and the sign is put back: "-1.25" with one decimal keeps 12, the
// dropped 5 makes it 13, and the result is -13.
TEST(Amounts, ParseUnitsRoundsOnFirstDroppedDigit) {
  struct Case {
    const char* text;
    unsigned decimals;
    const char* value;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1.5", 18, "1500000000000000000"},
           {".5", 18, "500000000000000000"},
           {"5.", 18, "5000000000000000000"},
           {"1.50000000000000000000000", 18, "1500000000000000000"},
           {"0.0000000000000000015", 18, "2"},     // 19th digit 5 rounds up
           {"0.0000000000000000014999", 18, "1"},  // only the first dropped digit counts
           {"0.9999999999999999995", 18, "1000000000000000000"},  // carry into the integer
           {"1.49", 1, "15"},
           {"2.5", 0, "3"},
           {"2.4999", 0, "2"},
           {"-1.25", 1, "-13"},
           {"007.10", 2, "710"},
       }) {
    EXPECT_EQ(parseUnits(c.text, c.decimals), BigInt(c.value)) << c.text;
  }
  // Surrounding spaces are refused here, whereas parseNativeAmountToWei trims them first.
  for (const char* bad : {"", ".", "-", "1..2", "1e3", "0x10", " 1", "1.2.3"}) {
    EXPECT_THROW(parseUnits(bad, 18), common::UserError) << bad;
  }
}

TEST(Amounts, FormatBalanceWeiUsesBrowserToFixed) {
  struct Case {
    const char* wei;
    int digits;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0", 4, "0.0000"},
           {"1500000000000000000", 4, "1.5000"},
           {"1", 4, "0.0000"},
           {"50000000000000", 4, "0.0001"},  // 0.00005 TLX
           {"123456789123456789000000000", 4, "123456789.1235"},
           // Exact binary ties go to the larger value (printf would go to even).
           {"125000000000000000", 2, "0.13"},
           {"2500000000000000000", 0, "3"},
           {"500000000000000000", 0, "1"},
           {"-2500000000000000000", 0, "-3"},
           // 1.0005 is just below the tie as a double.
           {"1000500000000000000", 3, "1.000"},
           // A tiny negative keeps its sign, as toFixed does.
           {"-1", 4, "-0.0000"},
           {"1000000000000000000000000000000000000000", 2, "1e+21"},
       }) {
    EXPECT_EQ(formatBalanceWei(BigInt(c.wei), c.digits), c.text) << c.wei;
  }
}

TEST(Amounts, FormatTokenAmountUsesTokenDecimals) {
  EXPECT_EQ(formatTokenAmount(BigInt(1234567), 6), "1.2346");
  EXPECT_EQ(formatTokenAmount(BigInt(125), 3, 2), "0.13");
  EXPECT_EQ(formatTokenAmount(BigInt(42), 0), "42.0000");
  // An ERC-20 token reports its decimals as a uint8, so 255 is the largest possible value.
  EXPECT_THROW(formatTokenAmount(BigInt(1), 256), common::UserError);
}

// Rounding would turn 1.23456789 into 1.234568, more than the actual amount. Cutting off the
// digits keeps a prefilled field from exceeding what is held.
TEST(Amounts, FormatNativeAmountInputTruncates) {
  EXPECT_EQ(formatNativeAmountInput(tlx("1.23456789")), "1.234567");
  EXPECT_EQ(formatNativeAmountInput(tlx("2")), "2");
  // Negative amounts become "0", since this text is meant for an input field.
  EXPECT_EQ(formatNativeAmountInput(tlx("-3")), "0");
  EXPECT_EQ(formatNativeAmountInput(tlx("0.0000009")), "0");
  EXPECT_EQ(formatNativeAmountInput(tlx("1.1000009")), "1.1");
  EXPECT_EQ(formatNativeAmountInput(BigInt(123456), 3, 2), "123.45");
}

TEST(Amounts, ParseNativeAmountToWei) {
  struct Case {
    const char* text;
    const char* wei;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1,000.5", "1000500000000000000000"},
           {"1,000,000", "1000000000000000000000000"},
           {".5", "500000000000000000"},
           {"5.", "5000000000000000000"},
           {"  2.25\t", "2250000000000000000"},
           {"\xc2\xa0"
            "3",
            "3000000000000000000"},  // no-break space is trimmed
           {"0.0000000000000000015", "2"},
       }) {
    EXPECT_EQ(parseNativeAmountToWei(c.text), BigInt(c.wei)) << c.text;
  }
  // Commas must form full groups of three before the decimal point. "0,500" has such a group but
  // is still refused because of its leading zero; it could be a decimal comma.
  const std::string invalid = "Amount must be a positive decimal number.";
  for (const char* bad : {"-1", "1e3", "abc", "", ".", "0x10", "1.2.3",
                          // A comma is a thousands separator only.
                          "0,5", "1,5", "1,00", "1,0000", ",100", "100,", "1,000.0,5", "0,500",
                          "1.000,5", "1,,000"}) {
    EXPECT_EQ(errorOf([&] { parseNativeAmountToWei(bad); }), invalid) << bad;
  }
  // The last value is not zero as typed, but its 4 lies past the eighteenth decimal and rounds
  // away. The zero check must therefore follow the conversion to wei.
  for (const char* zero : {"0", "0.0", ".000", "0.0000000000000000004"}) {
    EXPECT_EQ(errorOf([&] { parseNativeAmountToWei(zero); }), "Amount must be greater than zero.")
        << zero;
  }
}

// Stricter than parseNativeAmountToWei: digits are needed on both sides of a point, commas are
// refused, and a nineteenth decimal is an error and not rounded. Zero is allowed.
TEST(Amounts, ParseTlxToWei) {
  EXPECT_EQ(parseTlxToWei("0.25"), BigInt("250000000000000000"));
  EXPECT_EQ(parseTlxToWei(" 0 "), BigInt(0));
  EXPECT_EQ(parseTlxToWei("12.000000000000000001"), BigInt("12000000000000000001"));
  for (const char* bad : {"1.", ".5", "0.0000000000000000001", "1,000", "-1", "", "1e2"}) {
    EXPECT_EQ(errorOf([&] { parseTlxToWei(bad); }), "Enter a TLX amount such as 0.25.") << bad;
  }
}

// Cuts surplus digits without rounding, so one unit of an 18-decimal token shows as "0". Unlike
// formatNativeAmountInput, it keeps negative amounts.
TEST(Amounts, FormatTokenUnits) {
  EXPECT_EQ(formatTokenUnits(BigInt(1234567), 6), "1.234567");
  EXPECT_EQ(formatTokenUnits(BigInt(1000000), 6), "1");
  EXPECT_EQ(formatTokenUnits(BigInt(1), 18), "0");
  EXPECT_EQ(formatTokenUnits(BigInt(-1500), 3), "-1.5");
  EXPECT_EQ(formatTokenUnits(BigInt(42), 0), "42");
  EXPECT_EQ(formatTokenUnits(BigInt("123456789999999999"), 18, 2), "0.12");
}

// Surplus decimals are refused and not rounded, so the amount sent is the amount typed. They get a
// message of their own that states the token's limit; malformed text gets the general one.
TEST(Amounts, ParseTokenAmount) {
  EXPECT_EQ(parseTokenAmount("1.5", 6), BigInt(1500000));
  EXPECT_EQ(parseTokenAmount("0", 6), BigInt(0));
  EXPECT_EQ(parseTokenAmount("5.", 6), BigInt(5000000));
  EXPECT_EQ(parseTokenAmount(".000001", 6), BigInt(1));
  EXPECT_EQ(parseTokenAmount("7", 0), BigInt(7));
  EXPECT_EQ(errorOf([] { parseTokenAmount("1.1234567", 6); }),
            "This token supports at most 6 decimal places.");
  EXPECT_EQ(errorOf([] { parseTokenAmount("1.5", 0); }),
            "This token supports at most 0 decimal places.");
  for (const char* bad : {".", "", "  ", "-1", "1,5", "1e3", "abc"}) {
    EXPECT_EQ(errorOf([&] { parseTokenAmount(bad, 6); }), "Enter a decimal amount.") << bad;
  }
}

}  // namespace
}  // namespace taloxen::protocol
