#!/bin/bash
# Installs the VLC decoder module (build/vlc/libzrv_plugin.so) so that VLC 3
# plays zrv files.
#   scripts/install-vlc-plugin.sh [BUILD_DIR]           for this user: into
#       ~/.local/lib/vlc/plugins/codec; VLC finds it through VLC_PLUGIN_PATH
#       (the script says what to add to the shell's profile)
#   sudo scripts/install-vlc-plugin.sh --system [BUILD_DIR]
#       into VLC's own plugins/codec folder, then vlc-cache-gen refreshes
#       VLC's plugin cache
# --uninstall (with or without --system) removes it again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
system=0 uninstall=0 build=$here/build
for a in "$@"; do
  case $a in
    --system) system=1 ;;
    --uninstall) uninstall=1 ;;
    *) build=$a ;;
  esac
done
plugin=$build/vlc/libzrv_plugin.so
if [ $system = 1 ]; then
  plugins=$(pkg-config --variable=pluginsdir vlc-plugin 2>/dev/null || true)
  [ -n "$plugins" ] || plugins=$(dirname "$(find /usr/lib* -name libavi_plugin.so -path '*vlc/plugins/*' -print -quit)")/..
  plugins=$(cd "$plugins" && pwd)
else
  plugins=$HOME/.local/lib/vlc/plugins
fi
if [ $uninstall = 1 ]; then
  rm -f "$plugins/codec/libzrv_plugin.so"
else
  [ -f "$plugin" ] || { echo "install-vlc-plugin.sh: no $plugin (build with the VLC plugin headers, libvlccore-dev)" >&2; exit 1; }
  install -D -m 644 "$plugin" "$plugins/codec/libzrv_plugin.so"
fi
if [ $system = 1 ]; then
  # Debian keeps it beside the plugins folder, off the PATH.
  cache_gen=$(command -v vlc-cache-gen || true)
  [ -n "$cache_gen" ] || cache_gen=$plugins/../vlc-cache-gen
  "$cache_gen" "$plugins"
  echo "zrv VLC module $([ $uninstall = 1 ] && echo removed from || echo installed in) $plugins/codec"
else
  echo "zrv VLC module $([ $uninstall = 1 ] && echo removed from || echo installed in) $plugins/codec"
  [ $uninstall = 1 ] || echo "add to your shell profile: export VLC_PLUGIN_PATH=$plugins"
fi
