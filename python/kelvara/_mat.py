"""kelvara.load_model and kelvara.save_model: a MetricLearner to and from the
toolbox's MAT files (kelvara_model's save and saveobj struct, format 1)."""

import os

import numpy as np

from ._errors import KelvaraError
from ._estimator import MetricLearner

# The struct layout this kelvara writes and the newest it reads.
FORMAT_VERSION = 1
_FIELDS = ("factor", "B", "Z", "y", "classIndex", "classes", "constraints", "bounds", "info",
           "center", "scale", "options")
# The fit's options in each host's words (pipeline/options.cpp's table); the
# threads are the caller's choice at each call, not part of the model, so a
# saved model says the toolbox's default (0: every core).
_OPTION_NAMES = {"Gamma": "gamma", "Thresh": "tol", "MaxIters": "max_iter",
                 "Display": "verbose", "Standardize": "standardize", "Kernel": "kernel",
                 "Sigma": "sigma", "Degree": "degree", "Offset": "offset",
                 "Rank": "n_components", "Tol": "factor_tol", "Count": "count",
                 "Seed": "random_state", "PairDraw": "pair_draw",
                 "Percentiles": "percentiles", "Bounds": "bounds", "Pairs": "pairs"}
_DISPLAY = {0: "off", 1: "final", 2: "iter"}
# The names options_ had before scikit-learn's, in a model pickled then.
_EARLIER_NAMES = {"tol": "thresh", "max_iter": "max_iters", "n_components": "rank",
                  "factor_tol": "tol"}


def _scipy_io(fname):
    try:
        import scipy.io
    except ImportError as missing:
        raise KelvaraError(f"{fname}: MAT files are read and written by SciPy, which is not "
                           f"installed ({missing}): install Debian's python3-scipy, or pip's "
                           "kelvara[mat].", "kelvara:missingDependency") from None
    return scipy.io


def _bad(fname, what):
    return KelvaraError(f"{fname}: {what}.", "kelvara:badModel")


# ---- Python to the toolbox's struct ----

def _empty():
    # The toolbox's [] for an option or parameter left unset.
    return np.zeros((0, 0))


def _or_empty(value):
    return _empty() if value is None else float(value)


def _row(values):
    return np.asarray(values, dtype=np.float64).reshape(1, -1)


def _column(values):
    values = np.asarray(values)
    return values.reshape(-1, 1)


def _labels_as_saved(values):
    """Labels as the toolbox keeps them: numbers in their own type, text as a
    cell column of char rows."""
    values = np.asarray(values)
    if values.dtype.kind in "biuf":
        return _column(values)
    cells = np.empty((values.size, 1), dtype=object)
    for k, v in enumerate(values.ravel()):
        cells[k, 0] = "" if v is None or (isinstance(v, float) and np.isnan(v)) else str(v)
    return cells


def _training_labels(learner):
    """y and classIndex of the training points: classes_[class_index_], NaN or ''
    where a point was unlabelled."""
    n = learner.factor_["G"].shape[0] if learner.factor_.get("G") is not None else 0
    index = getattr(learner, "class_index_", np.full(n, -1))
    classes = np.asarray(learner.classes_)
    labelled = index >= 0
    class_index = np.where(labelled, index + 1.0, np.nan)
    if classes.size == 0:
        return _empty(), _column(class_index)
    if classes.dtype.kind in "biuf":
        if labelled.all():
            y = classes[index]
        else:
            y = np.full(index.size, np.nan)
            y[labelled] = classes[index[labelled]]
        return _column(y), _column(class_index)
    y = np.full(index.size, "", dtype=object)
    y[labelled] = classes[index[labelled]]
    return _labels_as_saved(y), _column(class_index)


def _saved_factor(F):
    factor = {}
    if F.get("G") is not None:
        factor["G"] = np.asarray(F["G"], dtype=np.float64)
    else:
        # A model from a pickle keeps only G's rows at the pivots.
        factor["pivotRows"] = np.asarray(F["pivot_rows"], dtype=np.float64)
    factor.update(pivots=_row(np.asarray(F["pivots"]) + 1), residual=float(F["residual"]),
                  trace=float(F["trace"]), points=np.asarray(F["points"], dtype=np.float64),
                  center=_row(F["center"]), kernel=F["kernel"], sigma=_or_empty(F["sigma"]),
                  degree=float(F["degree"]), offset=float(F["offset"]))
    return factor


def _saved_options(options):
    o = {}
    earlier = "max_iter" not in options and "max_iters" in options
    for toolbox, python in _OPTION_NAMES.items():
        value = options.get(_EARLIER_NAMES.get(python, python) if earlier else python)
        if python == "verbose":
            value = _DISPLAY.get(int(value or 0), "iter")
        elif python == "standardize":
            value = bool(value)
        elif python == "kernel":
            value = str(value)
        elif python == "pair_draw":
            value = str(value or "uniform")
        elif python in ("percentiles", "bounds"):
            value = _empty() if value is None else _row(value)
        elif python == "pairs":
            value = _empty() if value is None else np.asarray(value, dtype=np.float64) + \
                np.array([1.0, 1.0] + [0.0] * (np.shape(value)[1] - 2))
        else:
            value = _or_empty(value)
        o[toolbox] = value
    o["Threads"] = 0.0
    return o


def _saved_info(info):
    return {"projections": float(info["projections"]), "sweeps": float(info["sweeps"]),
            "conv": float(info["conv"]), "stoppedBy": str(info["stopped_by"]),
            "seconds": float(info["seconds"]), "converged": bool(info["converged"])}


def _saved_struct(learner):
    F = learner.factor_
    y, class_index = _training_labels(learner)
    r = np.shape(learner.B_)[0]
    Z = getattr(learner, "embedding_", None)
    constraints = np.array(learner.constraints_, dtype=np.float64)
    constraints[:, :2] += 1
    return {"formatVersion": float(FORMAT_VERSION), "factor": _saved_factor(F),
            "B": np.asarray(learner.B_, dtype=np.float64),
            "Z": np.zeros((0, r)) if Z is None else np.asarray(Z, dtype=np.float64),
            "y": y, "classIndex": class_index, "classes": _labels_as_saved(learner.classes_),
            "constraints": constraints, "bounds": _column(np.asarray(learner.bounds_, float)),
            "info": _saved_info(learner.info_), "center": _row(learner.center_),
            "scale": _row(learner.scale_), "options": _saved_options(learner.options_)}


def save_model(learner, path):
    """Write a fitted MetricLearner to the MAT file ``path`` (MAT 5, as the
    toolbox's ``save(model, file)`` writes it): one variable ``model``, the
    struct of kelvara_model's fields with ``formatVersion`` 1. MATLAB and Octave
    load it with ``model = kelvara_model.load(path)`` (or ``S = load(path);
    model = kelvara_model(S.model)``), and its kelvara_transform and
    kelvara_predict give this learner's results bit for bit.

    A learner from a pickle, which keeps neither the training points'
    coordinates nor their classes, saves a model that maps new points but does
    not classify them. Needs SciPy.

    Raises
    ------
    KelvaraError
        ``kelvara:badModel`` for anything but a fitted MetricLearner, or one
        whose kernel is a Python callable (a function cannot be stored in the
        file: fit the toolbox's model with a kernel function of its own);
        ``kelvara:missingDependency`` without SciPy.
    """
    fname = "save_model"
    if not isinstance(learner, MetricLearner):
        raise _bad(fname, "learner must be a fitted kelvara.MetricLearner, not an instance of "
                   f"{type(learner).__name__!r}")
    if not hasattr(learner, "B_"):
        raise _bad(fname, "the learner is not fitted yet, so there is no model to save: call "
                   "its fit first")
    if not isinstance(learner.factor_["kernel"], str):
        raise _bad(fname, "the learner's kernel is a Python callable, which a MAT file cannot "
                   "hold and MATLAB or Octave cannot call: only models of the 'linear', 'rbf' "
                   "and 'poly' kernels travel (in the toolbox, fit with a kernel function of "
                   "its own)")
    io = _scipy_io(fname)
    io.savemat(os.fspath(path), {"model": _saved_struct(learner)}, appendmat=False,
               format="5", long_field_names=True, do_compression=True, oned_as="column")


# ---- The toolbox's struct to Python ----

def _fields(value):
    """The fields of a scalar MAT struct as a dict, or None for anything else."""
    if isinstance(value, np.ndarray) and value.dtype == object and value.size == 1:
        value = value.ravel()[0]
    names = getattr(value, "_fieldnames", None)
    if names is None:
        return None
    return {name: getattr(value, name) for name in names}


def _is_opaque(value):
    # A MATLAB object or function handle, which only MATLAB reads.
    kind = type(value).__name__
    return kind in ("MatlabOpaque", "MatlabFunction", "MatlabObject") or (
        isinstance(value, np.ndarray) and value.dtype.names is not None and
        set(value.dtype.names) >= {"s0", "s1", "arr"})


def _text(value):
    if isinstance(value, np.ndarray) and value.dtype.kind == "U":
        return "".join(value.ravel().tolist())
    return value if isinstance(value, str) else None


def _number(fname, value, what, empty_ok=False):
    array = np.asarray(value)
    if empty_ok and array.size == 0:
        return None
    if array.dtype.kind not in "biuf" or array.size != 1:
        raise _bad(fname, f"its {what} is not a number")
    return array.ravel()[0].item()


def _matrix(fname, value, what, shape=None):
    array = np.asarray(value)
    if array.dtype.kind not in "biuf" or array.ndim != 2:
        raise _bad(fname, f"its {what} is not a real matrix")
    if shape is not None and any(s is not None and s != a for s, a in zip(shape, array.shape)):
        raise _bad(fname, f"its {what} is {array.shape[0]}-by-{array.shape[1]}, not "
                   + "-by-".join("?" if s is None else str(s) for s in shape))
    return np.asfortranarray(array, dtype=np.float64)


def _vector(fname, value, what, size=None):
    array = np.asarray(value)
    if array.dtype.kind not in "biuf" or (array.size > 0 and min(array.shape) > 1) or (
            size is not None and array.size != size):
        raise _bad(fname, f"its {what} is not a vector" + ("" if size is None else
                                                           f" of {size} numbers"))
    return np.array(array.ravel(), dtype=np.float64)


def _model_variable(fname, contents, name):
    """The file's model: the variable ``name``, else its one struct with the
    model's fields."""
    variables = {k: v for k, v in contents.items() if not k.startswith("__")}
    if name is not None:
        if name not in variables:
            raise _bad(fname, f"the file has no variable '{name}' (it holds "
                       f"{', '.join(sorted(variables)) or 'none'})")
        candidates = {name: variables[name]}
    else:
        candidates = variables
    models, opaque = [], []
    for key, value in candidates.items():
        fields = _fields(value)
        if fields is not None and ("formatVersion" in fields or set(_FIELDS) <= set(fields)):
            models.append((key, fields))
        elif _is_opaque(value):
            opaque.append(key)
    if len(models) == 1:
        return models[0][1]
    if len(models) > 1:
        raise _bad(fname, f"the file holds several models ({', '.join(k for k, _ in models)}): "
                   "name the one to load, load_model(path, name=...)")
    if opaque:
        raise _bad(fname, f"'{opaque[0]}' is saved as a MATLAB object, which only MATLAB reads: "
                   "in MATLAB or Octave write it with save(model, file), or s = saveobj(model); "
                   "save(file, 's')")
    raise _bad(fname, "the file holds no model (the struct kelvara_model's save or saveobj "
               "writes, with the fields formatVersion, " + ", ".join(_FIELDS) + ")")


def _checked_version(fname, fields):
    version = _number(fname, fields.get("formatVersion", FORMAT_VERSION), "formatVersion")
    if not (version >= 1 and version == int(version)):
        raise _bad(fname, "its formatVersion must be a whole number, 1 or more")
    if version > FORMAT_VERSION:
        from . import __version__
        raise _bad(fname, f"the model was saved in format {int(version)}, by a newer kelvara; "
                   f"this one ({__version__}) reads formats up to {FORMAT_VERSION}: load it "
                   "with that newer kelvara")
    missing = [f for f in _FIELDS if f not in fields]
    if missing:
        raise _bad(fname, f"the model has no {', '.join(missing)}")


def _kernel(fname, value):
    kernel = _text(value)
    if kernel is None:
        raise _bad(fname, "its kernel is a function handle (or no kernel name), which Python "
                   "cannot call: only models of the 'linear', 'rbf' and 'poly' kernels travel "
                   "(in Python, fit a MetricLearner with the kernel as a callable)")
    if kernel not in ("linear", "rbf", "poly"):
        raise _bad(fname, f"its kernel '{kernel}' is not 'linear', 'rbf' or 'poly'")
    return kernel


def _loaded_factor(fname, value, d):
    F = _fields(value)
    if F is None or not {"pivots", "points", "kernel", "sigma", "degree", "offset"} <= set(F) \
            or not ({"G", "pivotRows"} & set(F)):
        raise _bad(fname, "its factor is not a struct from kelvara_factor")
    kernel = _kernel(fname, F["kernel"])
    pivots = _vector(fname, F["pivots"], "factor's pivots")
    r = pivots.size
    G = _matrix(fname, F["G"], "factor's G", (None, r)) if "G" in F and np.size(F["G"]) else None
    if G is not None and not np.all((pivots >= 1) & (pivots <= G.shape[0]) &
                                    (pivots == np.floor(pivots))):
        raise _bad(fname, f"its factor's pivots are not rows of G, 1..{G.shape[0]}")
    pivots = pivots.astype(np.int64) - 1
    rows = G[pivots] if G is not None else _matrix(fname, F["pivotRows"], "factor's pivotRows",
                                                   (r, r))
    center = _vector(fname, F["center"], "factor's center", d) if "center" in F else np.zeros(d)
    return {"G": G, "pivots": pivots, "residual": _number(fname, F.get("residual", np.nan),
                                                          "factor's residual"),
            "trace": _number(fname, F.get("trace", np.nan), "factor's trace"),
            "points": _matrix(fname, F["points"], "factor's points", (r, d)),
            "pivot_rows": np.asfortranarray(rows), "center": center,
            "sigma": _number(fname, F["sigma"], "factor's sigma", empty_ok=True),
            "kernel": kernel, "degree": float(_number(fname, F["degree"], "factor's degree")),
            "offset": float(_number(fname, F["offset"], "factor's offset"))}


def _loaded_labels(values):
    """Labels saved by a host: numbers in their type, cells and char rows as str."""
    array = np.asarray(values)
    if array.dtype == object:
        return np.array([_text(v) or "" for v in array.ravel()])
    if array.dtype.kind == "U":
        return np.array([array] if array.ndim == 0 else array.ravel().tolist())
    return array.ravel()


def _loaded_options(fname, value, kernel):
    o = _fields(value)
    if o is None:
        raise _bad(fname, "its options are not a struct")
    options = {}
    for toolbox, given in o.items():
        python = _OPTION_NAMES.get(toolbox)
        if python is None:
            continue
        if python == "kernel":
            options[python] = kernel
        elif python == "pair_draw":
            options[python] = _text(given) or "uniform"
        elif python == "verbose":
            shown = {v: k for k, v in _DISPLAY.items()}
            options[python] = shown.get(_text(given), 0)
        elif python == "standardize":
            options[python] = bool(_number(fname, given, "Standardize"))
        elif python in ("percentiles", "bounds"):
            pair = _vector(fname, given, toolbox)
            options[python] = None if pair.size == 0 else tuple(pair.tolist())
        elif python == "pairs":
            P = np.asarray(given, dtype=np.float64)
            options[python] = None if P.size == 0 else P - np.array(
                [1.0, 1.0] + [0.0] * (P.shape[1] - 2))
        else:
            number = _number(fname, given, toolbox, empty_ok=True)
            options[python] = None if number is None else float(number)
    # Given, factor_tol says that tol is the threshold (MetricLearner's tol).
    options.setdefault("factor_tol", None)
    options["n_jobs"] = None
    return options


def _loaded_info(fname, value):
    info = _fields(value)
    if info is None:
        raise _bad(fname, "its info is not a struct")
    return {"projections": int(_number(fname, info["projections"], "info's projections")),
            "sweeps": int(_number(fname, info["sweeps"], "info's sweeps")),
            "conv": float(_number(fname, info["conv"], "info's conv")),
            "stopped_by": _text(info["stoppedBy"]),
            "seconds": float(_number(fname, info["seconds"], "info's seconds")),
            "converged": bool(_number(fname, info["converged"], "info's converged"))}


def _learner(fname, fields):
    center = _vector(fname, fields["center"], "center")
    d = center.size
    scale = _vector(fname, fields["scale"], "scale", d)
    F = _loaded_factor(fname, fields["factor"], d)
    r = F["pivots"].size
    B = _matrix(fname, fields["B"], "B", (r, r))
    Z = np.asarray(fields["Z"])
    options = _loaded_options(fname, fields["options"], F["kernel"])
    learner = MetricLearner(**{k: v for k, v in options.items()
                               if k in MetricLearner._get_param_names()})
    learner.factor_ = F
    learner.B_ = B
    if Z.size:
        learner.embedding_ = _matrix(fname, Z, "Z", (None, r))
        index = _vector(fname, fields["classIndex"], "classIndex", Z.shape[0])
        learner.class_index_ = np.where(np.isnan(index), 0, index).astype(np.int64) - 1
    C = _matrix(fname, fields["constraints"], "constraints", (None, 4)) \
        if np.size(fields["constraints"]) else np.zeros((0, 4))
    C[:, :2] -= 1
    learner.constraints_ = C
    learner.bounds_ = _vector(fname, fields["bounds"], "bounds")
    learner.info_ = _loaded_info(fname, fields["info"])
    learner.center_, learner.scale_ = center, scale
    learner.classes_ = _loaded_labels(fields["classes"])
    learner.options_ = options
    learner.n_iter_ = learner.info_["projections"]
    learner.converged_ = learner.info_["converged"]
    # What the defaults kept, where the file says (the toolbox's model.choice).
    choice = _fields(fields["choice"]) if "choice" in fields else None
    learnt = np.asarray(choice["learnt"]).ravel() if choice and "learnt" in choice else []
    learner.learnt_ = bool(learnt[0]) if len(learnt) else \
        learner.info_["stopped_by"] != "notLearnt"
    learner.kernel_ = F["kernel"]
    learner.choice_reason_ = (_text(choice["reason"]) or "") if choice and "reason" in choice else ""
    learner.n_features_in_ = d
    if F["kernel"] == "linear":
        learner._set_linear_map(None)
    return learner


def load_model(path, name=None):
    """A fitted MetricLearner from a MAT file the toolbox wrote
    (``save(model, file)``, or ``s = saveobj(model); save(file, 's')`` in MAT
    format: Octave's ``-v7`` or ``-mat``, MATLAB's default) or ``save_model``
    wrote. Its transform gives the toolbox's kelvara_transform of that model
    bit for bit; ``embedding_`` and ``class_index_`` are the toolbox's Z and
    classIndex (0-based, -1 unlabelled). ``name`` picks the variable when the
    file holds more than one model. Needs SciPy.

    Raises
    ------
    KelvaraError
        ``kelvara:badModel`` for a file with no model, a model saved as a
        MATLAB object (only MATLAB reads those: save the struct instead), one
        whose kernel is a function handle, or one saved by a newer kelvara
        (its ``formatVersion``); ``kelvara:badFile`` for a file that is missing
        or no MAT file; ``kelvara:missingDependency`` without SciPy.
    """
    fname = "load_model"
    io = _scipy_io(fname)
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise KelvaraError(f"{fname}: there is no file '{path}'.", "kelvara:badFile")
    try:
        contents = io.loadmat(path, appendmat=False, struct_as_record=False, squeeze_me=False,
                              chars_as_strings=True)
    except Exception as unread:  # the reader's own errors are of many kinds
        raise KelvaraError(f"{fname}: '{path}' is not a MAT file SciPy reads ({unread}): save "
                           "the model with kelvara_model's save, or in MAT format "
                           "(save('-v7', ...) in Octave).", "kelvara:badFile") from None
    fields = _model_variable(fname, contents, name)
    _checked_version(fname, fields)
    return _learner(fname, fields)
