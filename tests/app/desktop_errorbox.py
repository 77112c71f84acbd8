# Judges a screenshot of the program's error box: the dialogs' face colour around
# its edge, a red error sign at its left, and otherwise the look kept in a picture
# looked at by hand. Its text names a folder that differs from run to run, and that
# line is its widest: the box may be a few pixels wider or narrower than the kept
# one, and that line differs from where the folder's name begins. So the sign and
# the text, which stand at the left, are compared from the left (the first line up to
# the folder's name), and the button row, centred in the box, from the middle.
#
# Usage: desktop_errorbox.py SCREENSHOT KEPT
import sys

import numpy as np
from PIL import Image

now = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
kept = np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int)
face = np.array([212, 208, 200])  # the button face of the classic colour scheme
h, w, _ = now.shape
edge = np.concatenate([now[0:6, :].reshape(-1, 3), now[h - 6:h, :].reshape(-1, 3),
                       now[:, 0:6].reshape(-1, 3), now[:, w - 6:w].reshape(-1, 3)])
on_face = (np.abs(edge - face).sum(axis=1) == 0).mean()
assert on_face > 0.97, f'the edge is not in the face colour ({on_face:.2f} of it is)'
sign = now[12:44, 12:44].reshape(-1, 3)
red = ((sign[:, 0] > 150) & (sign[:, 1] < 80) & (sign[:, 2] < 80)).sum()
assert red > 300, f'no red error sign ({red} red pixels)'
kh, kw, _ = kept.shape
assert h == kh and abs(w - kw) <= 24, f'{w} x {h}, kept {kw} x {kh}'
# The button row: a 23-pixel button 12 pixels above the bottom edge, 4 more above it.
split = h - 12 - 23 - 4
cw = min(w, kw)


def middle(a):
    x0 = (a.shape[1] - cw) // 2
    return a[split:, x0:x0 + cw]


above = np.abs(now[:split, :cw] - kept[:split, :cw]).sum(axis=2) > 0
# The first line of text (rows 12 to 29) ends with the folder's name and the file's:
# from where the folder's name, made up afresh in every run, begins, what follows
# differs in its glyphs and where they stand, and is left out. Everything before it,
# the program's words and the fixed part of the path, must be as kept.
line = above[12:30]
cols = np.where(line.any(axis=0))[0]
if len(cols):
    assert cols[0] >= 236, f'the first line differs from x {cols[0]}, before the folder\'s name'
    line[:, cols[0]:] = False
differ = np.concatenate([above.ravel(), (np.abs(middle(now) - middle(kept)).sum(axis=2) > 0).ravel()]).mean()
assert differ < 0.03, f'{differ:.3f} of the pixels differ from the kept look'
print('ok')
