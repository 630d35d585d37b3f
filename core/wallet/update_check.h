#pragma once
// The update check: the release site's manifest, read without any cache and
// compared with the version this program was built as.
#include <chrono>
#include <string>
#include <string_view>

#include "core/bridge/command_registry.h"
#include "core/common/json.h"

namespace taloxen::wallet {

inline constexpr std::chrono::milliseconds RELEASE_MANIFEST_TIMEOUT{8000};
// Upper bound for a manifest body; the document holds a version and a file list.
inline constexpr std::size_t RELEASE_MANIFEST_MAX_BYTES = 256 * 1024;

// The installed version: the build's one version (about screen, update check
// and debug bundle all read it from here).
std::string installedWalletVersion();

// The release site's download index ("<testnet origin>/downloads/"), or the
// EXPO_PUBLIC_TALOXEN_RELEASES_URL setting when present (a private deployment
// or the development network).
std::string releasesIndexUrl();
// The index followed by "latest.json".
std::string latestReleaseUrl();

// -1, 0 or 1: both texts split at "." and "-", each part read as the decimal
// number of its leading digits (none: 0), missing parts count as 0.
int compareVersions(std::string_view a, std::string_view b);

// GET without caches, abandoned after `timeout`. Fails with "release
// manifest: HTTP {status}" or "release manifest: unexpected shape" (no string
// version and baseUrl, or no list files).
common::Json fetchLatestRelease(const std::string& url = latestReleaseUrl(),
                                std::chrono::milliseconds timeout = RELEASE_MANIFEST_TIMEOUT);

// {current, latest, updateAvailable, manifest}.
common::Json checkForUpdate(const std::string& installedVersion = installedWalletVersion(),
                            const std::string& url = latestReleaseUrl());

// check_for_update ({state: "ok", result, checkedAt} or {state: "error",
// message, checkedAt}; never fails), compare_versions, app_version, releases_index_url.
void registerUpdateCheckCommands(bridge::CommandRegistry& registry);

}  // namespace taloxen::wallet
