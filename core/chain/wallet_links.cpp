/*
 * Turns the text of a wallet link into the JSON answer of the read_wallet_link command. The
 * handler extracts the uri argument, readWalletLinkJson supplies the current chain, the protocol
 * parser produces a typed link, and walletLinkToJson flattens it with a kind field that tells
 * callers which other fields to expect.
 */
#include "core/chain/wallet_links.h"

#include "core/chain/network_registry.h"
#include "core/protocol/amounts.h"

namespace taloxen::chain {

protocol::WalletLink readWalletLink(std::string_view text, protocol::ChainId currentChainId) {
  return protocol::readWalletLink(text, currentChainId, isKnownChainId);
}

common::Json walletLinkToJson(const protocol::WalletLink& link) {
  if (link.kind == protocol::WalletLinkKind::WalletConnect) {
    return common::Json{{"kind", "walletconnect"}, {"uri", link.uri}};
  }
  common::Json json{{"kind", "payment"},
                    {"chainId", link.chainId},
                    {"chainName", chainName(link.chainId)},
                    {"recipient", link.recipient}};
  // Token amounts stay in raw units because the link's token decimals are not looked up here. A
  // link without an amount gets no amount field at all.
  if (link.tokenAddress) {
    json["tokenAddress"] = *link.tokenAddress;
    if (link.amount) json["amountUnits"] = link.amount->str();
  } else if (link.amount) {
    // Sent as text so large values keep every digit. With 18 decimals, amountWei
    // "1500000000000000000" is accompanied by amount "1.5".
    json["amountWei"] = link.amount->str();
    const auto definition = getChainDefinition(link.chainId);
    const int decimals = definition ? definition->nativeCurrency.decimals : 18;
    json["amount"] = protocol::formatUnits(*link.amount, static_cast<unsigned>(decimals));
  }
  return json;
}

common::Json readWalletLinkJson(std::string_view text) {
  const protocol::ChainId current = getSelectedChainId().value_or(configuredTaloxenChainId());
  return walletLinkToJson(readWalletLink(text, current));
}

void registerWalletLinkCommands(bridge::CommandRegistry& registry) {
  registry.add("read_wallet_link", [](const bridge::Json& args) {
    return readWalletLinkJson(bridge::requireString(args, "read_wallet_link", "uri"));
  });
}

}  // namespace taloxen::chain
