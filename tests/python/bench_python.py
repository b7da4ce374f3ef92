"""Measures kelvara's Python binding (not run by the tests):

1. kelvara.learn against the Octave module on the same problems: same bits,
   median time per call in each host, the binding's overhead on a tiny problem.
2. MetricLearner against scikit-learn's NeighborhoodComponentsAnalysis: 4-NN
   error on held-out points (every method judged by kelvara.KNeighborsClassifier,
   the toolbox's vote) and fit time, 10 seeded stratified 2-fold splits (the
   same splits for every method).

    PYTHONPATH=build/host/python KELVARA_OCTAVE_CLI=octave-cli \\
    KELVARA_OCTAVE_DIR=build/host/octave /usr/bin/python3 tests/python/bench_python.py
"""

import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from conftest import bits, load_data, random_problem, run_octave  # noqa: E402

import kelvara  # noqa: E402


def bench_learn():
    print("| problem (n, r, c, projections) | Python | Octave | same bits |")
    print("|---|---|---|---|")
    for n, r, c, max_iters, repeats in [(4, 2, 1, 0, 2000), (150, 4, 180, 8000, 300),
                                        (1000, 64, 2000, 2e5, 5), (20000, 128, 2000, 1e5, 3)]:
        C, G = random_problem(n, r, c, n + r)
        times = []
        for _ in range(repeats):
            t = time.perf_counter()
            GB, bhat, B, info = kelvara.learn(C, G, 0.0, 1.0, max_iters, display="off")
            times.append(time.perf_counter() - t)
        C1 = C.copy()
        C1[:, :2] += 1
        results, out = run_octave(
            f"for k = 1:{repeats}; t = tic; [GB, bhat, B] = kelvara_mex(C, zeros(size(G, 1), 0), "
            f"G, 0, 1, {max_iters!r}, struct('Display', 'off')); s(k) = toc(t); end; "
            "printf('%.9f\\n', median(s));", {"C": C1, "G": G}, ["GB", "bhat", "B"])
        octave = float(out.split()[-1])
        same = all(np.array_equal(bits(a), bits(b)) for a, b in
                   [(GB, results["GB"]), (bhat, results["bhat"].ravel()), (B, results["B"])])
        print(f"| {n}, {r}, {c}, {info['projections']} | {np.median(times) * 1e3:.3f} ms | "
              f"{octave * 1e3:.3f} ms | {'yes' if same else 'NO'} |")


def datasets():
    from sklearn.datasets import load_breast_cancer, load_digits
    X, y = load_data("iris")
    yield "Iris", X, y, {}
    X, y = load_data("wine")
    yield "Wine, raw", X, y, {}
    yield "Wine, standardised", X, y, {"standardize": True}
    X, y = load_breast_cancer(return_X_y=True)
    yield "Breast cancer, raw", X, y, {}
    yield "Breast cancer, standardised", X, y, {"standardize": True}
    X, y = load_digits(return_X_y=True)
    yield "Digits (8x8)", X, y, {}


def bench_estimator():
    from sklearn.model_selection import StratifiedKFold
    from sklearn.neighbors import NeighborhoodComponentsAnalysis
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    print("| data | Euclidean | MetricLearner | NCA | fit time MetricLearner | fit time NCA |")
    print("|---|---|---|---|---|---|")
    for name, X, y, options in datasets():
        errors = {"euclid": [], "kelvara": [], "nca": []}
        fit = {"kelvara": [], "nca": []}
        for seed in range(10):
            folds = StratifiedKFold(2, shuffle=True, random_state=seed).split(X, y)
            for train, test in folds:
                scale = options.get("standardize", False)
                pre = [StandardScaler()] if scale else []
                knn = make_pipeline(*pre, kelvara.KNeighborsClassifier(4)).fit(X[train], y[train])
                errors["euclid"].append(1 - knn.score(X[test], y[test]))
                for key, learner in (("kelvara", kelvara.MetricLearner(**options)),
                                     ("nca", make_pipeline(*pre, NeighborhoodComponentsAnalysis(
                                         random_state=seed)))):
                    t = time.perf_counter()
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        learner.fit(X[train], y[train])
                    fit[key].append(time.perf_counter() - t)
                    knn = kelvara.KNeighborsClassifier(4).fit(learner.transform(X[train]), y[train])
                    errors[key].append(1 - knn.score(learner.transform(X[test]), y[test]))
        print(f"| {name} | {100 * np.mean(errors['euclid']):.2f} % | "
              f"{100 * np.mean(errors['kelvara']):.2f} % | {100 * np.mean(errors['nca']):.2f} % | "
              f"{1e3 * np.median(fit['kelvara']):.0f} ms | {1e3 * np.median(fit['nca']):.0f} ms |")


if __name__ == "__main__":
    # "estimator" alone: only the comparison with NCA.
    if sys.argv[1:] != ["estimator"]:
        bench_learn()
        print()
    bench_estimator()
