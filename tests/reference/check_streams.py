#!/usr/bin/env python3
# Cross-checks the streams tuk writes against the plain reference squeezer in ref_squeeze.py:
# deterministic inputs (text, binary, leading spaces and zero bytes, a ring wrap, several
# blocks, an incompressible one), methods 1 to 4, three speed levels and the text rule.
# Usage: check_streams.py <tuk>
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ref_squeeze  # noqa: E402


def first_entry(archive):
    d = open(archive, 'rb').read()
    pos = 8
    while pos < len(d) and d[pos] != 0:
        t = d[pos]
        if t == 1:
            pos += 10 + struct.unpack_from('<H', d, pos + 3)[0]
        elif t <= 18:
            pos += 3 + struct.unpack_from('<H', d, pos + 1)[0]
        else:
            method, size = d[pos + 2], struct.unpack_from('<I', d, pos + 3)[0]
            return method, d[pos + 2 + t:pos + 2 + t + size]
    raise SystemExit('no entry in ' + archive)


def inputs():
    rnd = random.Random(1993)
    words = [b'archive', b'entry', b'the', b'of', b'squeeze', b'window', b'\n', b'block']
    text = b' '.join(rnd.choice(words) for _ in range(9000))
    yield 'text', text[:20000]
    yield 'spaces', b' ' * 40 + b'indented line\n' * 30
    yield 'zeros', b'\0' * 80 + bytes(range(256)) * 3
    yield 'two-symbols', bytes(rnd.choice(b'ab') for _ in range(40000))
    yield 'ring-wrap', text[:30000] + bytes(rnd.getrandbits(8) for _ in range(3000)) + text[:30000]
    yield 'random', bytes(rnd.getrandbits(8) for _ in range(2000))


def main():
    tuk = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, data in inputs():
            levels = ('5', '9', '0') if len(data) < 25000 else ('5',)
            path = os.path.join(work, 'in.bin')
            open(path, 'wb').write(data)
            for method in (1, 2, 3, 4):
                for level in levels:
                    for text_rule in (False, True):
                        archive = os.path.join(work, 'arc.tuk')
                        if os.path.exists(archive):
                            os.remove(archive)
                        args = [tuk, 'a', '-m%d' % method, '-q' + level]
                        args += ['-z2'] if text_rule else []
                        subprocess.run(args + ['arc', 'in.bin'], cwd=work, capture_output=True,
                                       check=True, start_new_session=True)
                        got_method, stream = first_entry(archive)
                        ref = ref_squeeze.Enc(data, method, ord(level), text_rule).run()
                        want = (0, data) if ref.failed else (method, bytes(ref.out))
                        if (got_method, stream) != want:
                            failures += 1
                            print('DIFFERENT: %s method %d level %s%s' %
                                  (name, method, level, ' text rule' if text_rule else ''))
    print('%d differences' % failures)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
