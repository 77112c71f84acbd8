# TIFF files of the layouts the cut tests need, made from what Pillow and libtiff write:
# the directory and its values first, then the strips (as many writers lay them out);
# the same with one tag's values pointing past the end of the file; and a fax page
# whose values follow its strips, its resolution last.
#   make DIR          writes the files into DIR and prints a line for each: its name
#                     and where its first strip starts
#   judge PATH CUTS   prints 1 for each cut (comma-separated byte counts) at which
#                     Pillow loads the file's head whole, 0 where it calls it cut
#   dirlast DIR       writes files as libtiff lays them out, the strips first and the
#                     directory with its values at the end, and prints a line for
#                     each: its name and where its directory starts
import io
import struct
import subprocess
import sys
import tempfile

from PIL import Image

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def picture(mode, w, h):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 7 + y * 3) & 255, (x * y) & 255, (x * 13 ^ y * 5) & 255) for y in range(h) for x in range(w)])
    if mode == '1':
        return im.convert('L').point(lambda v: 255 if v > 120 else 0).convert('1', dither=Image.NONE)
    if mode == 'P':
        return im.quantize(16)
    return im.convert(mode)


def entries_and_strips(im, compression, rows):
    """The directory entries (tag, type, count, value bytes) and strips of a picture
    that Pillow writes and libtiff's tiffcp codes in strips of the given rows."""
    with tempfile.TemporaryDirectory() as folder:
        im.save(folder + '/in.tif', 'TIFF', dpi=(72, 72))
        subprocess.run(['tiffcp', '-c', compression, '-r', str(rows), folder + '/in.tif', folder + '/out.tif'],
                       check=True)
        data = open(folder + '/out.tif', 'rb').read()
    assert data[:2] == b'II'
    at = struct.unpack_from('<I', data, 4)[0]
    n = struct.unpack_from('<H', data, at)[0]
    entries = {}
    for i in range(n):
        tag, typ, count = struct.unpack_from('<HHI', data, at + 2 + 12 * i)
        size = SIZES[typ] * count
        where = at + 2 + 12 * i + 8 if size <= 4 else struct.unpack_from('<I', data, at + 2 + 12 * i + 8)[0]
        entries[tag] = (typ, count, data[where:where + size])
    def ints(tag):
        typ, count, raw = entries[tag]
        return struct.unpack('<%d%s' % (count, 'H' if typ == 3 else 'I'), raw)
    strips = [data[o:o + c] for o, c in zip(ints(273), ints(279))]
    return entries, strips


def layout(entries, strips, values_last=False, late=None, last_tags=(282, 283)):
    """A little-endian TIFF: header, directory, then the out-of-line values and the
    strips (or the strips, then the values, last_tags at the very end). A late tag
    (tag, type, count) points its values past the end of the file."""
    entries = dict(entries)
    entries[273] = (4, len(strips), bytes(4 * len(strips)))
    entries[279] = (4, len(strips), struct.pack('<%dI' % len(strips), *map(len, strips)))
    if late:
        tag, typ, count = late
        entries[tag] = (typ, count, None)
    tags = sorted(entries)
    directory = 8 + 2 + 12 * len(tags) + 4
    outside = [t for t in tags if entries[t][2] is not None and len(entries[t][2]) > 4]
    outside.sort(key=lambda t: (t in last_tags, t))
    values_size = sum(len(entries[t][2]) + (len(entries[t][2]) & 1) for t in outside)
    strips_at = directory + (0 if values_last else values_size)
    offsets, at = [], strips_at
    for s in strips:
        offsets.append(at)
        at += len(s)
    entries[273] = (4, len(strips), struct.pack('<%dI' % len(strips), *offsets))
    values_at = at if values_last else directory
    where, at = {}, values_at
    for t in outside:
        where[t] = at
        at += len(entries[t][2]) + (len(entries[t][2]) & 1)
    end = max(at, strips_at + sum(map(len, strips)))
    out = bytearray(b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', len(tags)))
    for t in tags:
        typ, count, raw = entries[t]
        if raw is None:
            value = struct.pack('<I', end + 4096)
        elif len(raw) <= 4:
            value = raw.ljust(4, b'\0')
        else:
            value = struct.pack('<I', where[t])
        out += struct.pack('<HHI', t, typ, count) + value
    out += bytes(4)
    body = bytearray(end - len(out))
    for t in outside:
        raw = entries[t][2]
        body[where[t] - len(out):where[t] - len(out) + len(raw)] = raw
    for o, s in zip(offsets, strips):
        body[o - len(out):o - len(out) + len(s)] = s
    return bytes(out + body)


def first_strip(data):
    n = struct.unpack_from('<H', data, 8)[0]
    for i in range(n):
        tag, typ, count, value = struct.unpack_from('<HHII', data, 10 + 12 * i)
        if tag == 273:
            return value if count == 1 else struct.unpack_from('<I', data, value)[0]


def save(path, data):
    open(path, 'wb').write(data)
    print(path.rsplit('/', 1)[-1], first_strip(data))


def make(folder):
    for name, mode in (('none', 'RGB'), ('lzw', 'RGB'), ('packbits', 'RGB'), ('g4', '1')):
        entries, strips = entries_and_strips(picture(mode, 96, 80), name, 16)
        save(folder + 'first_' + name + '.tif', layout(entries, strips))
    entries, strips = entries_and_strips(picture('RGB', 40, 30), 'none', 30)
    save(folder + 'intact.tif', layout(entries, strips))
    for name, late in (('software', (305, 2, 40)), ('datetime', (306, 2, 20)), ('artist', (315, 2, 30)),
                       ('copyright', (33432, 2, 30)), ('xresolution', (282, 5, 1)), ('colormap', (320, 3, 768)),
                       ('iptc', (33723, 7, 64)), ('xmp', (700, 1, 300)), ('icc', (34675, 7, 560))):
        save(folder + 'late_' + name + '.tif', layout(entries, strips, late=late))
    entries, strips = entries_and_strips(picture('P', 40, 30), 'none', 30)
    save(folder + 'palette.tif', layout(entries, strips))
    save(folder + 'palette_late_colormap.tif', layout(entries, strips, late=(320, 3, 3 * 256)))
    entries, strips = entries_and_strips(picture('1', 96, 80), 'g4', 80)
    save(folder + 'g4_values_last.tif', layout(entries, strips, values_last=True))


def dirlast(folder):
    with tempfile.TemporaryDirectory() as scratch:
        picture('1', 96, 80).save(scratch + '/bw.tif')
        picture('RGB', 96, 80).save(scratch + '/rgb.tif')
        grey = Image.new('I;16', (64, 48))
        grey.putdata([(x * 61 + y * 83) % 4096 for y in range(48) for x in range(64)])
        grey.save(scratch + '/grey16.tif')
        for name, source, compression, rows in (('g4_one_strip', 'bw', 'g4', 80), ('g4', 'bw', 'g4', 16),
                                                ('lzw', 'rgb', 'lzw', 16), ('none', 'rgb', 'none', 16),
                                                ('12in16bit', 'grey16', 'none', 16)):
            path = folder + 'last_' + name + '.tif'
            subprocess.run(['tiffcp', '-c', compression, '-r', str(rows), scratch + '/' + source + '.tif', path],
                           check=True)
            data = open(path, 'rb').read()
            assert data[:2] == b'II'
            print(path.rsplit('/', 1)[-1], struct.unpack_from('<I', data, 4)[0])


def judge(path, cuts):
    data = open(path, 'rb').read()
    verdicts = []
    for cut in cuts:
        try:
            im = Image.open(io.BytesIO(data[:cut]))
            im.load()
            verdicts.append('1')
        except Exception:
            verdicts.append('0')
    print(''.join(verdicts))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    elif sys.argv[1] == 'dirlast':
        dirlast(sys.argv[2])
    else:
        judge(sys.argv[2], [int(c) for c in sys.argv[3].split(',')])
