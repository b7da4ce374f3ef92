#!/usr/bin/python3
"""Times scikit-learn's brute-force search and FAISS's exact flat index on the
points neighbour_bench searches (the same coordinates, bit for bit), and tells
how many of their neighbours differ from the exact ones that neighbour_bench
prints as `first`.

    OPENBLAS_NUM_THREADS=8 bench/neighbour_peers.py N M D K THREADS
"""
import sys
import time

import numpy as np


def coordinates(seed, rows, cols):
    """neighbour_bench's points: splitmix64 of (seed, row-major index), in [0, 1)."""
    out = np.empty((rows, cols))
    step = 1 << 20
    with np.errstate(over='ignore'):
        for start in range(0, rows * cols, step):
            index = np.arange(start, min(start + step, rows * cols), dtype=np.uint64)
            z = np.uint64(seed) * np.uint64(0x9E3779B97F4A7C15) + index + np.uint64(1)
            z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
            z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
            z = z ^ (z >> np.uint64(31))
            out.reshape(-1)[start:start + len(index)] = (z >> np.uint64(11)).astype(np.float64) * 2.0**-53
    return out


def exact_first(A, T):
    """The first query's nearest point by its differences, as neighbour_bench decides."""
    d2 = ((T[0] - A) ** 2).sum(axis=1)
    return int(np.argmin(d2))


def main():
    n, m, d, k, threads = (int(a) for a in sys.argv[1:6])
    A = coordinates(1, n, d)
    T = coordinates(2, m, d)
    print(f"n {n}  m {m}  d {d}  k {k}  threads {threads}; exact first neighbour {exact_first(A, T)}")
    from threadpoolctl import threadpool_limits
    from sklearn.neighbors import NearestNeighbors
    with threadpool_limits(limits=threads):
        index = NearestNeighbors(n_neighbors=k, algorithm='brute', n_jobs=threads).fit(A)
        start = time.perf_counter()
        _, idx = index.kneighbors(T)
        seconds = time.perf_counter() - start
    print(f"  scikit-learn brute force: {seconds:.2f} s, first {idx[0, 0]}")
    try:
        import faiss
    except ImportError:
        print("  FAISS: not installed")
        return
    faiss.omp_set_num_threads(threads)
    flat = faiss.IndexFlatL2(d)
    flat.add(A.astype(np.float32))
    start = time.perf_counter()
    _, idx = flat.search(T.astype(np.float32), k)
    seconds = time.perf_counter() - start
    print(f"  FAISS exact flat index (float32): {seconds:.2f} s, first {idx[0, 0]}")


if __name__ == '__main__':
    main()
