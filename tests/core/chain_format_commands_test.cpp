// The interface's amount, address and explorer-link commands, through the
// command registry as the bridge calls them; and the explorer URL shapes.
#include "core/chain/chain_format_commands.h"

#include <gtest/gtest.h>

#include "core/chain/explorer_links.h"
#include "core/chain/network_registry.h"

namespace taloxen::chain {
namespace {

using bridge::Json;

class FormatCommands : public ::testing::Test {
 protected:
  FormatCommands() { registerChainFormatCommands(registry_); }
  Json call(std::string_view name, const Json& args) { return registry_.invoke(name, args); }
  // Returns the message of the UserError a command raises when it refuses a value. Arguments of
  // the wrong shape are checked by exception type, bridge::ArgumentError, instead.
  std::string errorOf(std::string_view name, const Json& args) {
    try {
      call(name, args);
    } catch (const common::UserError& e) {
      return e.what();
    }
    return "<no error>";
  }
  bridge::CommandRegistry registry_;
};

TEST_F(FormatCommands, AmountsTravelAsDecimalText) {
  EXPECT_EQ(call("format_balance_wei", {{"wei", "1500000000000000000"}}), "1.5000");
  // The hex text is the same 1.5 * 10^18 wei as above, and fractionDigits replaces the default of
  // four digits.
  EXPECT_EQ(call("format_balance_wei", {{"wei", "0x14d1120d7b160000"}, {"fractionDigits", 1}}),
            "1.5");
  // 125 at 3 decimals is 0.125, which rounds up to 0.13.
  EXPECT_EQ(call("format_token_amount", {{"amount", 125}, {"decimals", 3}, {"fractionDigits", 2}}),
            "0.13");
  // Cut after six digits, not rounded: 1.23456789 would round to 1.234568, more than the wei
  // passed in.
  EXPECT_EQ(call("format_native_amount_input", {{"wei", "1234567890000000000"}}), "1.234567");
  EXPECT_EQ(call("format_token_units", {{"amount", "-1500"}, {"decimals", 3}}), "-1.5");
  EXPECT_EQ(call("parse_native_amount_to_wei", {{"text", "1,000.5"}}), "1000500000000000000000");
  EXPECT_EQ(call("parse_tlx_to_wei", {{"text", "0.25"}}), "250000000000000000");
  EXPECT_EQ(call("parse_token_amount", {{"text", "1.5"}, {"decimals", 6}}), "1500000");
  EXPECT_EQ(call("group_thousands", {{"text", "65536"}}), "65,536");
  // A comma is accepted as a thousands separator, as in 1,000.5 above; 0,5 is refused rather than
  // read as 5 or 0.5.
  EXPECT_EQ(errorOf("parse_native_amount_to_wei", {{"text", "0,5"}}),
            "Amount must be a positive decimal number.");
  EXPECT_EQ(errorOf("parse_token_amount", {{"text", "1.1234567"}, {"decimals", 6}}),
            "This token supports at most 6 decimal places.");
  // Wei has to be a whole number, format_token_units cannot do without decimals, and 300 decimals
  // is out of range.
  EXPECT_THROW(call("format_balance_wei", {{"wei", "1.5"}}), bridge::ArgumentError);
  EXPECT_THROW(call("format_token_units", {{"amount", "1"}}), bridge::ArgumentError);
  EXPECT_THROW(call("format_token_units", {{"amount", "1"}, {"decimals", 300}}),
               bridge::ArgumentError);
}

TEST_F(FormatCommands, Addresses) {
  const std::string lower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  EXPECT_EQ(call("is_valid_evm_address", {{"text", lower}}), true);
  // A value that is not text is simply not an address, so the answer is false and no error is
  // raised. A missing b in same_address is treated alike.
  EXPECT_EQ(call("is_valid_evm_address", {{"text", 42}}), false);
  EXPECT_EQ(call("normalize_evm_address", {{"text", lower}}),
            "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_EQ(call("format_address", {{"address", lower}}), "0x5aAe...eAed");
  EXPECT_EQ(
      call("same_address", {{"a", lower}, {"b", "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"}}),
      true);
  EXPECT_EQ(call("same_address", {{"a", lower}}), false);
  EXPECT_EQ(errorOf("normalize_evm_address", {{"text", "0x12"}}),
            "Expected a valid 0x EVM address.");
}

TEST_F(FormatCommands, ExplorerLinks) {
  EXPECT_EQ(call("explorer_tx_url", {{"hash", "0xAbC"}}), "http://127.0.0.1:18547/tx/0xAbC");
  // Address links carry the checksummed form, while a transaction hash goes in with its letters as
  // given.
  EXPECT_EQ(call("explorer_address_url",
                 {{"address", "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"}, {"chainId", 84137}}),
            "http://127.0.0.1:18547/address/0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  // Leading slashes are dropped and the proofs folder is added where the path lacks it, so both
  // spellings give one URL.
  EXPECT_EQ(explorerProofUrl("/abc.json", 84137), explorerProofUrl("proofs/abc.json", 84137));
  EXPECT_EQ(explorerProofUrl("//abc.json", 84137), "http://127.0.0.1:18547/proofs/abc.json");
  EXPECT_EQ(explorerAddressUrl("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"),
            protocol::TALOXEN_MAINNET_EXPLORER_URL +
                "/address/0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_THROW(explorerAddressUrl("0x12"), common::UserError);

  // A custom chain without an explorer links into the test network's explorer.
  CustomNetworkInput custom;
  custom.chainId = 777001;
  custom.name = "Local EVM";
  custom.rpcUrl = "http://127.0.0.1:9545";
  // Registered chains outlive this call, so the entry is removed again at the end; left in place,
  // it would still be there for later tests in the same process.
  registerChain(custom);
  EXPECT_EQ(explorerTxUrl("0x01", 777001), protocol::TALOXEN_TESTNET_EXPLORER_URL + "/tx/0x01");
  unregisterChain(777001);
}

}  // namespace
}  // namespace taloxen::chain
