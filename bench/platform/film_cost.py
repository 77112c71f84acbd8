#!/usr/bin/python3
"""What reads of a film cost once its pictures are known, and whether each is ffmpeg's.

    film_cost.py TOOL FILE [ORDER [SEED [at-once]]]

TOOL is build/release/bench/tarnwick_film_cost. Prints ffmpeg's frame count, the
reads made, how many gave ffmpeg's frame exactly, failed or gave another picture,
and the pictures the reader decoded a read (mean and largest).
"""
import subprocess
import sys


def main():
    tool, path = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    md5 = subprocess.run(['ffmpeg', '-v', 'error', '-threads', '1', '-i', path, '-an', '-fps_mode', 'passthrough',
                          '-pix_fmt', 'rgb24', '-f', 'framemd5', '-'], capture_output=True, text=True, check=True)
    frames = [line.split(',')[-1].strip() for line in md5.stdout.splitlines() if line and not line.startswith('#')]
    run = subprocess.run([tool, path] + rest, capture_output=True, text=True)
    lines = run.stdout.splitlines()
    exact = failed = wrong = 0
    costs = []
    wrongs = []
    for line in lines[1:]:
        k, cost, got = line.split()
        k, cost = int(k), int(cost)
        costs.append(cost)
        if got == 'failed':
            failed += 1
        elif k < len(frames) and frames[k] == got:
            exact += 1
        else:
            wrong += 1
            wrongs.append(k)
    mean = sum(costs) / len(costs) if costs else 0
    print(f'{path}: ffmpeg {len(frames)}, {lines[0] if lines else "no count"}, reads {len(costs)}, exact {exact}, '
          f'failed {failed}, wrong {wrong}, pictures a read mean {mean:.1f} max {max(costs, default=0)}'
          + (f', wrong frames {wrongs[:20]}' if wrongs else '') + (f' [{run.stderr.strip()}]' if run.stderr else ''))


if __name__ == '__main__':
    main()
