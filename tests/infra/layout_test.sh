#!/usr/bin/env bash
# The tree's own rules, on its files: the families and the layers below them include nothing of
# the shell's entry (src/main/), and every script that starts the test desktop, whose service
# serves the panel pages, installs the pages' npm packages first.
set -uo pipefail
root=$1
failed=0

hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"main/' "$root/src" "$root/context" \
  "$root/shared-signin" --include='*.cpp' --include='*.hpp' --include='*.in' | grep -v "^$root/src/main/")
if [[ -n $hits ]]; then
  echo "includes of src/main/ outside it:"
  echo "$hits"
  failed=1
fi

for script in "$root"/scripts/*; do
  if grep -q 'desktop-session' "$script" && ! grep -q '^velto_install_node_modules' "$script"; then
    echo "$script starts the test desktop without installing the pages' npm packages"
    failed=1
  fi
done

if [[ $failed -eq 0 ]]; then echo "layout: fine"; fi
exit "$failed"
