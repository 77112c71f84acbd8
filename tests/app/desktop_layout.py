"""Judges the main window's layout at a new size against a screenshot at its designed
size (700 x 540): the settings column keeps to the right edge, the status bar to the
bottom, the zoom buttons stay centred under the display, and the display takes the
room that was added (its far corner shows the chessboard, not black or stale pixels).

Usage: desktop_layout.py START.png NOW.png
"""
import sys

import numpy as np
from PIL import Image

start = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
now = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)
H0, W0, _ = start.shape
H, W, _ = now.shape
assert (W0, H0) == (700, 540), (W0, H0)


def same(a, b, what, limit=6.0):
    d = np.abs(a - b).mean()
    if d > limit:
        sys.exit(f'{what}: differs by {d:.1f} on average at {W} x {H}')


# The settings column (245 wide inside the 5-pixel border), below the top band and
# above the status bar; compared over the part both sizes show. Below the designed
# height the groups give up part of the empty bands under their last rows, so only the
# first group's rows keep their places.
rows = min(H, H0) - 19 - 5 - 100
if H < H0:
    rows = min(rows, 95)
same(now[100:100 + rows, W - 250:W - 5], start[100:100 + rows, W0 - 250:W0 - 5], 'settings column')
# The status bar's left part.
same(now[H - 19:H, 0:300], start[H0 - 19:H0, 0:300], 'status bar')


# The zoom buttons: a 131 x 32 panel centred under the display area, in the 36-pixel
# band above the status bar's border.
def zoom_strip(img, w, h):
    area_left, area_right = 5, w - 5 - 245
    centre = (area_left + area_right) // 2
    top = h - 19 - 5 - 36 + 2
    return [img[top:top + 32, centre - 65 + dx:centre + 66 + dx] for dx in range(-3, 4)]


ref = zoom_strip(start, W0, H0)[3]
best = min(np.abs(s - ref).mean() for s in zoom_strip(now, W, H) if s.shape == ref.shape)
if best > 6.0:
    sys.exit(f'zoom buttons not centred under the display at {W} x {H} (differ by {best:.1f})')

# The display's far corner shows the view's own background (the chessboard colours
# of the designed size's corner), so the view grew into the new room.
corner0 = start[100:120, 10:30].reshape(-1, 3)
colours = {tuple(c) for c in corner0}
bottom = H - 19 - 5 - 36 - 4
right = W - 5 - 245 - 4
corner = now[bottom - 20:bottom, right - 20:right].reshape(-1, 3)
inside = np.mean([min(np.abs(np.array(c) - np.array(k)).sum() for k in colours) <= 12 for c in corner])
if inside < 0.9:
    sys.exit(f'the display does not reach the far corner at {W} x {H} ({inside:.2f} of it shows the background)')
print('layout ok')
