"""The fit cases of fit_cases.txt through MetricLearner, at n_jobs threads,
each output's raw doubles written to OUTDIR/<case>.<output>.bin for
check_bits.py.

    case_bits.py CASES DATADIR OUTDIR N_JOBS
"""
import pathlib
import sys
import warnings

import numpy as np

import kelvara


def read_set(folder, name):
    # As kelvara_data reads them: a header line but for digits, the class last.
    file = {"wine": "wine_data.csv"}.get(name, name + ".csv")
    values = np.loadtxt(pathlib.Path(folder) / file, delimiter=",",
                        skiprows=0 if name == "digits" else 1, ndmin=2)
    return values[:, :-1], values[:, -1]


def case_rows(X, y, rows):
    if rows == "odd":
        return X[::2], y[::2]
    if rows == "twice":
        return np.vstack([X, X]), np.concatenate([y, y])
    return X, y


def intersection(A, B):
    """k(a, b): the sum over the features, in their order, of min(a_f, b_f)."""
    K = np.zeros((A.shape[0], B.shape[0]))
    for f in range(A.shape[1]):
        K = K + np.minimum(A[:, f][:, None], B[:, f][None, :])
    return K


# The toolbox's options whose Python names are not theirs in lower case.
NEW_NAMES = {"MaxIters": "max_iter", "Thresh": "tol", "Rank": "n_components", "Tol": "factor_tol"}


def case_parameters(fields, folder):
    params, pairs = {}, None
    for field in fields:
        name, value = field.split("=")
        if name == "Standardize":
            params["standardize"] = value == "true"
        elif name == "Kernel":
            params["kernel"] = intersection if value == "intersection" else value
        elif name == "Pairs":
            pairs = np.loadtxt(pathlib.Path(folder) / value, delimiter=",", ndmin=2)
            pairs[:, :2] -= 1
        elif name == "Seed":
            params["random_state"] = float(value)
        elif name == "Bounds":
            params["bounds"] = tuple(float(b) for b in value.split(","))
        elif name in NEW_NAMES:
            params[NEW_NAMES[name]] = float(value)
        else:
            params[name.lower()] = float(value)
    if "tol" in params:
        # tol is the threshold beside factor_tol (MetricLearner's transition).
        params.setdefault("factor_tol", None)
    return params, pairs


def write(outdir, case, name, values):
    array = np.asarray(values, dtype=np.float64)
    (pathlib.Path(outdir) / f"{case}.{name}.bin").write_bytes(array.tobytes(order="F"))


def run(cases, datadir, outdir, n_jobs):
    for line in pathlib.Path(cases).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        X, y = case_rows(*read_set(datadir, fields[1]), fields[2])
        params, pairs = case_parameters(fields[3:], pathlib.Path(cases).parent)
        learner = kelvara.MetricLearner(pairs=pairs, n_jobs=n_jobs, **params)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            learner.fit(X, None if pairs is not None else y)
        o = learner.options_
        table = np.array(learner.constraints_, dtype=np.float64)
        table[:, :2] += 1
        outputs = {
            "choices": [o["gamma"], float(o["standardize"]), o["max_iter"]],
            "center": learner.center_, "scale": learner.scale_,
            "pivots": np.asarray(learner.factor_["pivots"]) + 1,
            "G": learner.factor_["G"], "constraints": table, "bounds": learner.bounds_,
            "B": learner.B_, "Z": learner.embedding_, "projections": [learner.n_iter_],
            "transform": learner.transform(X),
        }
        for name, values in outputs.items():
            write(outdir, fields[0], name, values)


if __name__ == "__main__":
    run(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
