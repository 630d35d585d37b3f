#pragma once
// Wallet links read against the wallet's own networks, and the command that
// shows what the wallet reads from one.
#include <string_view>

#include "core/bridge/command_registry.h"
#include "core/protocol/payment_links.h"

namespace taloxen::chain {

// readWalletLink against the networks this wallet knows.
protocol::WalletLink readWalletLink(std::string_view text, protocol::ChainId currentChainId);

// read_wallet_link {uri} -> {kind: "walletconnect", uri}
//                         | {kind: "payment", chainId, chainName, recipient,
//                            tokenAddress?, amountWei?, amount?, amountUnits?}
// amount is the native amount as decimal text; a token transfer answers its
// amount in base units (amountUnits) since only the token knows its decimals.
common::Json walletLinkToJson(const protocol::WalletLink& link);
// readWalletLink for the selected network (else the configured one), as JSON.
common::Json readWalletLinkJson(std::string_view text);
void registerWalletLinkCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::chain
