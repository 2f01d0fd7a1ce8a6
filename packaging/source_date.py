import email.utils, os, re, sys  # a stand-in for the packaging branch's source_date.py
top = re.search(r"^ -- .*?  (.+)$", open(os.path.join(sys.argv[1], "packaging/debian/changelog")).read(), re.M)
print(os.environ.get("SOURCE_DATE_EPOCH") or int(email.utils.parsedate_to_datetime(top.group(1)).timestamp()))
