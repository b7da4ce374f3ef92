"""kelvara.KNeighborsClassifier: the toolbox's k-NN vote as a scikit-learn
classifier."""

import math

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._errors import KelvaraError
from ._estimator import _is_number, validate_data

_NAME = "KNeighborsClassifier"


def _refuse(message):
    return KelvaraError(f"{_NAME}: {message}", "kelvara:badOption")


def _checked_count(value, name):
    if not (_is_number(value) and math.isfinite(value) and value >= 1
            and value == math.floor(value)):
        raise _refuse(f"{name} must be a positive whole number, not {value!r}.")
    return int(value)


def _checked_jobs(n_jobs):
    # None one thread, -1 every core, -2 all but one, ..., as scikit-learn counts.
    if n_jobs is None:
        return None
    if not (_is_number(n_jobs) and math.isfinite(n_jobs) and n_jobs == math.floor(n_jobs)
            and n_jobs != 0):
        raise _refuse("n_jobs must be None (one thread), a positive whole number of threads, "
                      f"or -1 for every core (-2 all but one, ...), not {n_jobs!r}.")
    return int(n_jobs)


class KNeighborsClassifier(ClassifierMixin, BaseEstimator):
    """Classifies points by a vote of their nearest training points, as the
    toolbox's ``kelvara_predict`` and ``kelvara_knn`` do.

    The vote: the class most of the ``n_neighbors`` nearest training points
    hold; of classes tied for most, the class of the nearest neighbour among
    them (scikit-learn's own ``KNeighborsClassifier`` gives a tie to the
    lowest label, which errs more often at an even ``n_neighbors``). With
    fewer training points than ``n_neighbors``, all of them vote.
    Neighbours are exact: squared Euclidean distances of the differences, of
    equally near training points the one listed first the nearer. The search
    and the vote are the core's (``kelvara._core``), the toolbox's code, so
    that on the same coordinates the labels and scores are those of the
    toolbox bit for bit, on every machine and at any ``n_jobs``. Put it after
    a ``MetricLearner`` to vote in the learnt space::

        make_pipeline(MetricLearner(), KNeighborsClassifier(n_neighbors=4))

    Parameters
    ----------
    n_neighbors : int, default=4
        Neighbours that vote (the toolbox's ``'K'``).
    n_jobs : int or None, default=None
        Threads of the search: None one, -1 every core (-2 all but one, ...).
        The results are the same at any number.

    Attributes
    ----------
    classes_ : ndarray
        The distinct training labels, sorted; predictions are drawn from them.
    n_features_in_ : int
        Number of features seen in ``fit``.
    n_samples_fit_ : int
        Number of training points.

    Raises
    ------
    KelvaraError
        ``kelvara:badOption`` for ``n_neighbors`` or ``n_jobs`` that are not
        whole numbers of the kinds above (at ``fit``), and for ``kneighbors``
        asking for more neighbours than there are training points;
        scikit-learn's ``ValueError`` for points or labels that are not
        finite.

    Examples
    --------
    >>> import kelvara
    >>> knn = kelvara.KNeighborsClassifier(n_neighbors=4)
    >>> knn.fit([[0.0], [1.0], [3.0], [4.0]], ["a", "b", "b", "a"]).predict([[1.4], [2.6]])
    array(['b', 'b'], dtype='<U1')
    >>> knn.predict_proba([[1.4]])
    array([[0.5, 0.5]])
    """

    def __init__(self, n_neighbors=4, n_jobs=None):
        self.n_neighbors = n_neighbors
        self.n_jobs = n_jobs

    def fit(self, X, y):
        """Keep the training points X (n_samples, n_features) and their labels
        y (of any type scikit-learn takes as classes). Returns self."""
        _checked_count(self.n_neighbors, "n_neighbors")
        _checked_jobs(self.n_jobs)
        X, y = validate_data(self, X, y=y, dtype=np.float64)
        check_classification_targets(y)
        self.classes_, index = np.unique(y, return_inverse=True)
        self._fit_X = np.asfortranarray(X)
        self._class_index = index.astype(np.int64)
        self.n_samples_fit_ = X.shape[0]
        return self

    def _queries(self, X):
        check_is_fitted(self, "classes_")
        return np.asfortranarray(validate_data(self, X, dtype=np.float64, reset=False))

    def _classified(self, X, scores):
        queries = self._queries(X)
        extra = {"n_classes": self.classes_.size} if scores else {}
        return _core.classify(self._fit_X, self._class_index, queries, self.n_neighbors,
                              n_jobs=self.n_jobs, caller=_NAME, **extra)

    def predict(self, X):
        """The vote of each row of X: a label of ``classes_``."""
        winners = self._classified(X, scores=False)
        return self.classes_[winners]

    def predict_proba(self, X):
        """Each row's share of its voting neighbours in each class of
        ``classes_`` (n_samples, n_classes; rows sum to 1): the toolbox's
        scores. Of classes tied for the largest share, ``predict`` takes the
        nearest neighbour's, not always the first."""
        return self._classified(X, scores=True)[1]

    def _more_tags(self):
        # scikit-learn's check_classifiers_train asks that predict be the
        # first largest score; a tied vote goes to the nearest neighbour's
        # class instead, so the check holds only where no vote can tie.
        if self.n_neighbors == 1:
            return {}
        return {"_xfail_checks": {
            "check_classifiers_train": "a tied vote goes to the nearest neighbour's class, "
                                       "which need not be the first of the tied scores"}}

    def kneighbors(self, X=None, n_neighbors=None, return_distance=True):
        """The nearest training points of each row of X, nearest first: their
        distances (n_queries, n_neighbors) and 0-based indices. With X None,
        the training points' own neighbours, each point left out of its own."""
        check_is_fitted(self, "classes_")
        k = _checked_count(self.n_neighbors if n_neighbors is None else n_neighbors,
                           "n_neighbors")
        own = X is None
        queries = self._fit_X if own else self._queries(X)
        available = self.n_samples_fit_ - own
        if k > available:
            raise _refuse(f"kneighbors asks for {k} neighbours of "
                          f"{'each training point' if own else 'each point'}, but there are "
                          f"{available} training points to choose from; ask for fewer.")
        exclude = np.arange(self.n_samples_fit_) if own else None
        indices, squared = _core.find_nearest(self._fit_X, queries, k, exclude=exclude,
                                              n_jobs=self.n_jobs, caller=_NAME)
        if not return_distance:
            return indices
        return np.sqrt(squared), indices
