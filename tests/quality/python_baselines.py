"""The quality benchmark's Python baselines: scikit-learn's
NeighborhoodComponentsAnalysis on the features as given and after a
StandardScaler, on the folds quality_benchmark.m gives, each judged by the
same exact 4-NN vote as every other method (kelvara.KNeighborsClassifier:
the core's search, a tie to the nearest neighbour's class).

    python_baselines.py FOLDS.mat ERRORS.csv

FOLDS.mat holds X (n, d), y (n, 1) and train (n, folds), 1 for a fold's
training points; ERRORS.csv gets a row per fold and method: the fold and the
method (1 NCA, 2 NCA after a StandardScaler), numbered from 1, the held-out
error and the seconds to fit and map both folds. Needs kelvara on PYTHONPATH
(make quality sets it) and scikit-learn, SciPy.
"""

import sys
import time
import warnings

import numpy as np
from scipy.io import loadmat
from sklearn.exceptions import ConvergenceWarning
from sklearn.neighbors import NeighborhoodComponentsAnalysis
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import kelvara

# scikit-learn's defaults otherwise; a fixed seed, though the default
# initialisation draws nothing.
METHODS = [lambda: NeighborhoodComponentsAnalysis(random_state=0),
           lambda: make_pipeline(StandardScaler(), NeighborhoodComponentsAnalysis(random_state=0))]


def held_out_error(method, X, y, train):
    started = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        model = method().fit(X[train], y[train])
    Ztrain, Ztest = model.transform(X[train]), model.transform(X[~train])
    seconds = time.perf_counter() - started
    knn = kelvara.KNeighborsClassifier(n_neighbors=4).fit(Ztrain, y[train])
    return float(np.mean(knn.predict(Ztest) != y[~train])), seconds


def main(given, measured):
    data = loadmat(given)
    X, y = data["X"].astype(np.float64), data["y"].ravel().astype(np.float64)
    trains = data["train"] != 0
    with open(measured, "w") as out:
        out.write("fold,method,error,seconds\n")
        for fold in range(trains.shape[1]):
            for number, method in enumerate(METHODS, 1):
                error, seconds = held_out_error(method, X, y, trains[:, fold])
                out.write(f"{fold + 1},{number},{error!r},{seconds!r}\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
