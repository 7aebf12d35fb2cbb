# npm packages of package.json (the browser test driver, the web UI's
# fonts), installed exactly as package-lock.json pins them. Sourced by
# scripts/setup; skipped while node_modules matches the lock.
install_npm_packages() {
  local lock=$ORLIX_ROOT/package-lock.json stamp=$ORLIX_ROOT/node_modules/.orlix-lock
  if [ -f "$stamp" ] && cmp -s "$lock" "$stamp"; then step "npm: packages installed"; return; fi
  step "npm: installing from package-lock.json"
  (cd "$ORLIX_ROOT" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || die "npm ci failed"
  cp "$lock" "$stamp"
}
install_npm_packages
