function [k, m] = kelvara_check_classes(fname, index, name)
%KELVARA_CHECK_CLASSES  Refuses labels that cannot make constraints: fewer than two
%   labelled points (kelvara:badLabels), or more classes than half the
%   labelled points once there are more than ten classes
%   (kelvara:tooManyClasses): values such as measurements passed as labels,
%   whose 20*k^2 pairs would be mostly dissimilar and huge in number.
%   INDEX holds the class numbers from kelvara_labels (NaN unlabelled);
%   K is the number of classes, M of labelled points.
labelledIndex = index(~isnan(index));
m = numel(labelledIndex);
if m < 2
  error('kelvara:badLabels', ...
        ['%s: %s labels %d point(s): at least two labelled points are needed ' ...
         '(NaN, '''' or <undefined> marks an unlabelled point).'], fname, name, m);
end
k = max(labelledIndex);
if k > 10 && k > m / 2
  error('kelvara:tooManyClasses', ...
        ['%s: %d classes among %d labelled points: are these class labels? Each ' ...
         'distinct value of %s is a class; with more classes than half the points ' ...
         'few pairs share a class. Pass class labels.'], fname, k, m, name);
end
end
