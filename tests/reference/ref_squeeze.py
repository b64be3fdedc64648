#!/usr/bin/env python3
# A second, deliberately plain and slow implementation of the squeezer (match finder, Huffman
# codes, block writer), written separately from the C++ one, to cross-check its streams byte for
# byte. Usage: ref_squeeze.py method level file [x]   (level '0'..'9' or 'inf'; x: text rule)
import sys

RING = 32449
NONE = 32449
HEAD = 32450
MAXM = 318

LENGTH_BASE = [0,1,2,3,4,5,6,7,8,10,12,14,16,20,24,28,32,40,48,56,64,80,96,112,128,160,192,224,256,320,384]
LENGTH_EXTRA = [0,0,0,0,0,0,0,0,1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4,5,5,5,5,6,6]
DB2 = [0,1,2,3,4,5,7,9,13,17,25,33,49,65,97,129,193,257,385,513,769,1025,1537,2049,3073,4097,6145,8193,12289,16385,24577,32768]
DE2 = [0,0,0,0,0,1,1,2,2,3,3,4,4,5,5,6,6,7,7,8,8,9,9,10,10,11,11,12,12,13,13]
DB1 = [0,1] + [1 << (d-1) for d in range(2,16)] + [32768]
DE1 = [0,0] + [d-1 for d in range(2,16)]


class Enc:
    def __init__(self, data, method, level, xpand=False, in_window=False):
        self.data = data
        self.method = method
        self.inpos = 0
        self.plain = 0
        self.packed = 0
        self.out = bytearray()
        self.failed = False
        self.pend = 0
        self.free = 8
        self.stderr17 = 0
        c = level
        if c < ord('0'):
            self.chainLimit = 2049
        elif c == 0xEC:
            self.chainLimit = 32132
        elif c >= ord('9'):
            self.chainLimit = 5
        elif c == ord('0'):
            self.chainLimit = 2049
        else:
            self.chainLimit = (8 << (ord('8') - c)) + 1
        self.xpand = xpand
        self.in_window = in_window
        if method in (1, 3):
            self.db, self.de = DB1, DE1
        else:
            self.db, self.de = DB2, DE2
        self.distClass = [0] * 32768
        k = 0
        while self.db[k] < 32768:
            for v in range(self.db[k], self.db[k] + (1 << self.de[k])):
                if v < 32768:
                    self.distClass[v] = k
            k += 1
        self.lenClass = [0] * 384
        k = 0
        while LENGTH_BASE[k] < 384:
            for v in range(LENGTH_BASE[k], LENGTH_BASE[k] + (1 << LENGTH_EXTRA[k])):
                self.lenClass[v] = k
            k += 1

    # ---- bit writer
    def emit(self, b):
        if self.packed < self.plain:
            self.out.append(b)
            self.packed += 1
        else:
            self.failed = True

    def putBits(self, n, x):
        assert 0 <= x < (1 << n) or n == 0
        f = self.free
        if n < f:
            self.pend |= x << (f - n)
            self.free = f - n
            return
        rem = n - f
        self.emit((self.pend | (x >> rem)) & 0xFF)
        if rem < 8:
            self.pend = (x << (8 - rem)) & 0xFF
            self.free = 8 - rem
        else:
            self.emit((x >> (rem - 8)) & 0xFF)
            rem -= 8
            self.pend = (x << (8 - rem)) & 0xFF
            self.free = 8 - rem

    # ---- huffman
    def buildCode(self, n, freq, lengths, codes):
        for i in range(n):
            lengths[i] = 0
        heap = [0]
        for i in range(n):
            if freq[i]:
                heap.append(i)
        size = len(heap) - 1
        if size < 2:
            r = heap[1] if size >= 1 else 0
            codes[r] = 0
            return r
        zb = {}
        ob = {}

        def sift(p):
            e = heap[p]
            while 2 * p <= size:
                c = 2 * p
                if c < size and freq[heap[c]] > freq[heap[c + 1]]:
                    c += 1
                if freq[e] <= freq[heap[c]]:
                    break
                heap[p] = heap[c]
                p = c
            heap[p] = e

        for p in range(size // 2, 0, -1):
            sift(p)
        leaves = []
        nxt = n
        while size > 1:
            i = heap[1]
            if i < n:
                leaves.append(i)
            heap[1] = heap[size]
            size -= 1
            sift(1)
            j = heap[1]
            if j < n:
                leaves.append(j)
            k = nxt
            nxt += 1
            freq[k] = (freq[i] + freq[j]) & 0xFFFF
            zb[k] = i
            ob[k] = j
            heap[1] = k
            sift(1)
        root = nxt - 1
        count = [0] * 17
        stack = [(root, 0)]
        while stack:
            node, d = stack.pop()
            if node < n:
                count[min(d, 16)] += 1
            else:
                stack.append((ob[node], d + 1))
                stack.append((zb[node], d + 1))
        s = 0
        for L in range(1, 17):
            s = (s + count[L] * (1 << (16 - L))) & 0xFFFF
        while s != 0:
            self.stderr17 += 1
            count[16] -= 1
            for L in range(15, 0, -1):
                if count[L]:
                    count[L] -= 1
                    count[L + 1] += 2
                    break
            s = (s - 1) & 0xFFFF
        idx = 0
        for L in range(16, 0, -1):
            for _ in range(count[L]):
                lengths[leaves[idx]] = L
                idx += 1
        start = [0] * 18
        for L in range(1, 16):
            start[L + 1] = ((start[L] + count[L]) * 2) & 0xFFFF
        for i in range(n):
            codes[i] = start[lengths[i]]
            start[lengths[i]] = (start[lengths[i]] + 1) & 0xFFFF
        return root

    # ---- block writer
    def blocksBegin(self):
        self.symFreq = [0] * 1021
        self.distFreq = [0] * 61
        self.items = []
        self.dists = []
        self.symLengths = [0] * 511
        self.symCodes = [0] * 511
        self.shortLengths = [0] * 31
        self.shortCodes = [0] * 31
        self.pend = 0
        self.free = 8

    def lenSym(self, length):
        if self.method in (1, 2):
            s = length + 253
            return s if s < 448 else 448 + (length - 195) // 2
        return 256 + self.lenClass[length - 3]

    def recordLiteral(self, c):
        self.items.append(c)
        self.symFreq[c] += 1
        if len(self.items) == 16383:
            self.flushBlock()

    def recordMatch(self, length, v):
        self.items.append(length + 253)
        self.dists.append(v)
        self.symFreq[self.lenSym(length)] += 1
        self.distFreq[self.distClass[v]] += 1
        if len(self.items) == 16383:
            self.flushBlock()

    def writeShortLengths(self, n, zpos):
        while n > 0 and self.shortLengths[n - 1] == 0:
            n -= 1
        self.putBits(5, n)
        i = 0
        while i < n:
            k = self.shortLengths[i]
            i += 1
            if k <= 6:
                self.putBits(3, k)
            else:
                self.putBits(k - 3, (1 << (k - 3)) - 2)
            if i == zpos:
                while i < 6 and self.shortLengths[i] == 0:
                    i += 1
                self.putBits(2, i - 3)

    def symLenRuns(self):
        n = 511
        while self.symLengths[n - 1] == 0:
            n -= 1
        runs = []
        i = 0
        while i < n:
            if self.symLengths[i]:
                runs.append(('L', self.symLengths[i]))
                i += 1
            else:
                z = 0
                while i < n and self.symLengths[i] == 0:
                    z += 1
                    i += 1
                runs.append(('Z', z))
        return n, runs

    def flushBlock(self):
        r = self.buildCode(511, self.symFreq, self.symLengths, self.symCodes)
        self.putBits(14, self.symFreq[r])
        if r >= 511:
            n, runs = self.symLenRuns()
            blFreq = [0] * 37
            for kind, v in runs:
                if kind == 'L':
                    blFreq[v + 2] += 1
                elif v <= 2:
                    blFreq[0] += v
                elif v <= 18:
                    blFreq[1] += 1
                elif v == 19:
                    blFreq[0] += 1
                    blFreq[1] += 1
                else:
                    blFreq[2] += 1
            t = self.buildCode(19, blFreq, self.shortLengths, self.shortCodes)
            if t >= 19:
                self.writeShortLengths(19, 3)
            else:
                self.putBits(5, 0)
                self.putBits(5, t)
            sl = list(self.shortLengths[:19])
            sc = list(self.shortCodes[:19])
            self.putBits(9, n)

            def code(s):
                self.putBits(sl[s], sc[s])
            for kind, v in runs:
                if kind == 'L':
                    code(v + 2)
                elif v <= 2:
                    for _ in range(v):
                        code(0)
                elif v <= 18:
                    code(1)
                    self.putBits(4, v - 3)
                elif v == 19:
                    code(0)
                    code(1)
                    self.putBits(4, 15)
                else:
                    code(2)
                    y = v - 20
                    while y >= 127:
                        self.putBits(7, 127)
                        y -= 127
                    self.putBits(7, y)
        else:
            self.putBits(5, 0)
            self.putBits(5, 0)
            self.putBits(9, 0)
            self.putBits(9, r)
        d = self.buildCode(31, self.distFreq, self.shortLengths, self.shortCodes)
        if d >= 31:
            self.writeShortLengths(31, -1)
        else:
            self.putBits(5, 0)
            self.putBits(5, d)
        di = 0
        for c in self.items:
            if self.failed:
                break
            if self.method in (1, 2):
                if c < 448:
                    self.putBits(self.symLengths[c], self.symCodes[c])
                else:
                    s = 448 + (c - 448) // 2
                    self.putBits(self.symLengths[s], self.symCodes[s])
                    self.putBits(1, c & 1)
            else:
                if c <= 255:
                    self.putBits(self.symLengths[c], self.symCodes[c])
                else:
                    k = self.lenClass[c - 256]
                    self.putBits(self.symLengths[256 + k], self.symCodes[256 + k])
                    if LENGTH_EXTRA[k]:
                        self.putBits(LENGTH_EXTRA[k], c - 256 - LENGTH_BASE[k])
            if c >= 256:
                v = self.dists[di]
                di += 1
                dc = self.distClass[v]
                self.putBits(self.shortLengths[dc], self.shortCodes[dc])
                if self.de[dc]:
                    self.putBits(self.de[dc], v - self.db[dc])
        self.symFreq = [0] * 1021
        self.distFreq = [0] * 61
        self.items = []
        self.dists = []

    # ---- match finder
    def readCounted(self, off, n):
        take = self.data[self.inpos:self.inpos + n]
        self.w[off:off + len(take)] = take
        self.inpos += len(take)
        self.plain += len(take)
        return len(take)

    def run(self):
        size = len(self.data)
        w = self.w = bytearray(32768)
        self.nextLink = [NONE] * 32450
        self.prevLink = [NONE] * 32450
        self.chainHead = [NONE] * 32768
        self.remaining = size
        if self.in_window:
            w[318:318 + size] = self.data
            self.plain = size
        for i in range(254, 318):
            w[i] = 0x20
        self.curPos = 318
        self.dropPos = 891
        if self.in_window:
            fill = size
        else:
            fill = self.readCounted(318, 32131)
        self.fillPos = 318 + fill
        self.fillMark = fill
        self.blocksBegin()
        self.minMatch = 3
        if self.xpand:
            cnt = 0
            for b in self.data[:min(fill, 500)]:
                if b <= 8 or 0x0E <= b <= 0x1F:
                    cnt += 1
                    if cnt == 101:
                        break
            if cnt < 100:
                self.minMatch = 4
        self.hash = 0
        for p in range(318):
            self.hash = ((self.hash << 5) ^ w[p + 2]) & 0x7FFF
            self.insert(p)
        self.squeezeLoop()
        return self

    def insert(self, p):
        h = self.hash
        old = self.chainHead[h]
        self.chainHead[h] = p
        self.prevLink[p] = old
        self.nextLink[old] = p
        self.nextLink[p] = HEAD + h
        return old

    def advance(self):
        self.dropPos = (self.dropPos + 1) % RING
        x = self.nextLink[self.dropPos]
        if x >= HEAD:
            self.chainHead[x - HEAD] = NONE
        else:
            self.prevLink[x] = NONE
        self.curPos = (self.curPos + 1) % RING
        if self.curPos == self.fillMark:
            self.refill()

    def refill(self):
        w = self.w
        n = 256
        if 0 <= self.remaining <= 256:
            n = self.remaining
        fp = self.fillPos
        if not self.in_window:
            if fp + n > 32767:
                first = 32767 - fp
                self.readCounted(fp, first)
                self.readCounted(318, n - first)
            else:
                self.readCounted(fp, n)
        old = fp
        fp += n
        if fp > 32449:
            lo = max(old, 32449)
            hi = min(fp, 32767)
            if hi > lo:
                w[lo - 32449:hi - 32449] = w[lo:hi]
        if fp >= 32767:
            fp -= 32449
        self.fillPos = fp
        self.fillMark = fp - 318

    def findMatch(self, start):
        w = self.w
        best = 2
        self.matchPos = start
        c = start
        cur = self.curPos
        budget = self.chainLimit - 1
        while True:
            if c == NONE:
                break
            if budget == 0:
                break
            budget -= 1
            if (w[c] == w[cur] and w[c + 1] == w[cur + 1] and w[c + best - 1] == w[cur + best - 1]
                    and w[c + best] == w[cur + best] and w[c + best - 2] == w[cur + best - 2]):
                L = 2
                while L < 318 and w[c + L] == w[cur + L]:
                    L += 1
                if L > best:
                    best = L
                    self.matchPos = c
                    if best == 318:
                        break
            c = self.prevLink[c]
        if self.remaining < best:
            best = self.remaining
        self.matchLength = best

    def step(self):
        w = self.w
        self.hash = ((self.hash << 5) ^ w[self.curPos + 2]) & 0x7FFF
        start = self.insert(self.curPos)
        self.findMatch(start)
        self.advance()

    def squeezeLoop(self):
        w = self.w
        self.step()
        while self.remaining > 0:
            P = (self.curPos - 1) % RING
            L0, M0 = self.matchLength, self.matchPos
            self.step()
            L1 = self.matchLength
            if L0 < L1 or L0 < self.minMatch:
                self.recordLiteral(w[P])
                self.remaining -= 1
                if self.failed:
                    break
                continue
            self.step()
            L2 = self.matchLength
            if L0 + 2 < L2:
                self.recordLiteral(w[P])
                self.remaining -= 1
                if self.failed:
                    break
                self.recordLiteral(w[(P + 1) % RING])
                self.remaining -= 1
                if self.failed:
                    break
                continue
            self.recordMatch(L0, (P - M0 - 1) % RING)
            self.remaining -= L0
            if self.failed:
                break
            for k in range(L0 - 2):
                w_ = w
                self.hash = ((self.hash << 5) ^ w_[self.curPos + 2]) & 0x7FFF
                start = self.insert(self.curPos)
                if k == L0 - 3:
                    self.findMatch(start)
                self.advance()
        if not self.failed:
            if self.items:
                self.flushBlock()
            self.putBits(7, 0)


def main():
    method = int(sys.argv[1])
    lv = sys.argv[2]
    level = 0xEC if lv == 'inf' else ord(lv)
    data = open(sys.argv[3], 'rb').read()
    xp = len(sys.argv) > 4 and sys.argv[4] == 'x'
    e = Enc(data, method, level, xp).run()
    sys.stdout.buffer.write(b'FAILED' if e.failed else bytes(e.out))


if __name__ == '__main__':
    main()
