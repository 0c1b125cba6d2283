#!/usr/bin/env bash
# Drives the wizard under a virtual display for the demo: starts it, saves a
# screenshot whenever the page heading changes, and once the done page shows,
# presses "Закрыть".   demo-drive.sh PAGES_DIR COMMAND...
# The settings file is DEMO_INI, else VELMORA_INI_PATH. A window with a frame
# of its own (Wine draws one when no window manager runs) is cropped to its
# 530x400 client area: the frame's sides are equal, its title bar on top.
set -euo pipefail
PAGES=$1; shift
INI="${DEMO_INI:-$VELMORA_INI_PATH}"
mkdir -p "$PAGES"
"$@" &
APP=$!
title="Обновление перевода от Velmora"
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "demo: the wizard did not open" >&2; kill $APP; exit 1; }
last="" n=0 done_seen=0
for _ in $(seq 600); do
  kill -0 $APP 2>/dev/null || break
  # Where the window is now (it centres itself after it first appears).
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || break
  border=$(((WIDTH - 530) / 2))
  X=$((X + border)); Y=$((Y + HEIGHT - 400 - border))
  import -silent -window root "$PAGES/.shot.png" 2>/dev/null || { sleep 0.1; continue; }
  # The heading sits at the top of the content column (x 184..513, y 12..44).
  heading=$(/usr/bin/convert "$PAGES/.shot.png" -crop "329x32+$((X + 184))+$((Y + 12))" +repage rgb:- | md5sum)
  if [[ $heading != "$last" ]]; then
    n=$((n + 1)); last=$heading
    /usr/bin/convert "$PAGES/.shot.png" -crop "530x400+$X+$Y" +repage "$PAGES/page-$n.png"
    echo "demo: page $n captured"
  fi
  if grep -q 'vel_version = 2.0' "$INI" 2>/dev/null && [[ $done_seen -eq 0 ]]; then
    done_seen=1; sleep 0.5; continue   # let the done page settle, capture it on the next pass
  fi
  if [[ $done_seen -ge 1 ]]; then
    # "Закрыть" is the secondary button at the left end of the button bar;
    # pressed again on later passes should a click get lost.
    xdotool mousemove $((X + 19 + 40)) $((Y + 360 + 16)) click 1
    done_seen=$((done_seen + 1))
  fi
  sleep 0.2
done
rm -f "$PAGES/.shot.png"
wait $APP
