#pragma once
// Addresses and metadata of the devnet's built-in test assets and of its
// faucet, and the event vocabulary the indexer reads back from logs.
#include <string>
#include <vector>

#include "devnet/devnet.h"

namespace taloxen::devnet {

// The faucet's own account; it holds the test tokens it hands out.
inline const Address kFaucetAddress = "0x000000000000000000000000000000000000fa11";
// ERC-20, 18 decimals.
inline const Address kDevnetTokenAddress = "0x7a10000000000000000000000000000000000001";
// ERC-20, 6 decimals; name() answers the 32-byte hex text of its name.
inline const Address kDevnetDollarAddress = "0x7a10000000000000000000000000000000000002";
// Enumerable ERC-721 with data: metadata.
inline const Address kDevnetCollectibleAddress = "0x7a10000000000000000000000000000000000003";
// ERC-1155 whose metadata the explorer serves over HTTP.
inline const Address kDevnetItemsAddress = "0x7a10000000000000000000000000000000000004";

std::string collectibleTokenUri(const BigInt& id);
// ERC-1155 item documents name their picture by a link into the explorer,
// which serves itemPictureSvg.
std::string itemMetadataJson(const BigInt& id, const std::string& explorerBase);
std::string itemPictureSvg(const BigInt& id);

// Tags ("deploy", "rotate", "device-enrolled", "device-revoked",
// "token-transfer") and event type names of the modelled contracts' logs.
std::vector<std::string> tagsForLogs(const std::vector<LogEntry>& logs);
std::string eventTypeOf(const LogEntry& log);

}  // namespace taloxen::devnet
