#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what the web reader, its tests and the live view need: node and
# npm (Debian's, where the machine has none), and web/'s packages exactly as
# web/package-lock.json pins them. Nothing here downloads a browser: the
# browser tests use Debian's chromium, which scripts/deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v node >/dev/null || bash scripts/deps.sh nodejs
command -v npm >/dev/null || bash scripts/deps.sh npm

# Installed again only when the lockfile changed since.
if ! cmp -s web/package-lock.json web/node_modules/.zarn-installed-lock.json 2>/dev/null; then
  npm ci --prefix web --no-audit --no-fund --loglevel=error
  cp web/package-lock.json web/node_modules/.zarn-installed-lock.json
fi
