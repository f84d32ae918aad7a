#!/usr/bin/env python3
"""Validates a DSC v3 resource manifest against the bundled manifest schema
kept in tests/dsc/, offline, and gives the validator of the instance schema
it embeds. The canonical addresses under https://aka.ms/dsc/schemas/ resolve
to the copies the bundled schema holds under its raw.githubusercontent.com ids.

  dsc_manifest_check.py MANIFEST     exits 0 when the manifest is valid
"""
import json
import os
import sys

import jsonschema

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dsc",
                      "bundled-resource-manifest.schema.json")
AKA = "https://aka.ms/dsc/schemas/"
RAW = "https://raw.githubusercontent.com/PowerShell/DSC/main/schemas/"


class _Resolver(jsonschema.RefResolver):
    # The search through subschemas takes the bundled schema's property named
    # "$id" for an id and fails on it (jsonschema 4.10): such a search then
    # finds nothing, and the store (where every schema with an $id is) answers.
    def _find_in_subschemas(self, url):
        try:
            return super()._find_in_subschemas(url)
        except TypeError:
            return None


def _resolver(schema):
    with open(SCHEMA, encoding="utf-8") as f:
        bundled = json.load(f)
    store = {bundled["$id"]: bundled}
    for key, sub in bundled.get("$defs", {}).items():
        store[sub.get("$id", key)] = sub
        if key.startswith(RAW):
            store[AKA + key[len(RAW):]] = sub

    def offline(uri):
        # The bundled schema checks each of the embedded schema's properties
        # against JSON Schema's own meta-schemas, whose $dynamicRef jsonschema
        # 4.10 cannot follow from here: main() checks the embedded schema
        # against them with check_schema instead, and here they take any
        # property schema.
        if uri.startswith("https://json-schema.org/") or uri.startswith("http://json-schema.org/"):
            return {}
        if uri.startswith(AKA) and RAW + uri[len(AKA):] in store:
            return store[RAW + uri[len(AKA):]]
        if uri in store:
            return store[uri]
        raise jsonschema.RefResolutionError(f"not resolved offline: {uri}")

    for meta in ("https://json-schema.org/draft/2020-12/schema",
                 "https://json-schema.org/draft/2019-09/schema", "http://json-schema.org/draft-07/schema"):
        store[meta] = {}
    handlers = {"https": offline, "http": offline}
    referrer = bundled if schema is None else schema
    return bundled, _Resolver.from_schema(referrer, store=store, handlers=handlers)


def manifest_errors(manifest):
    bundled, resolver = _resolver(None)
    validator = jsonschema.Draft202012Validator(bundled, resolver=resolver)
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(manifest)]


def instance_validator(manifest):
    embedded = manifest["schema"]["embedded"]
    _, resolver = _resolver(embedded)
    return jsonschema.Draft202012Validator(embedded, resolver=resolver,
                                           format_checker=jsonschema.FormatChecker())


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    errors = manifest_errors(manifest)
    if errors:
        print("\n".join("FAILED: " + e for e in errors))
        sys.exit(1)
    # The embedded schema is a valid schema, and its _inDesiredState resolves.
    validator = instance_validator(manifest)
    jsonschema.Draft202012Validator.check_schema(manifest["schema"]["embedded"])
    validator.validate({"configType": "direct", "_inDesiredState": True})
    for bad in ({"_inDesiredState": "yes"}, {"configType": "Direct"}, {"colour": 1}):
        if validator.is_valid(bad):
            print(f"FAILED: the instance schema takes {bad}")
            sys.exit(1)
    print(f"{os.path.basename(sys.argv[1])}: valid against the bundled manifest schema, "
          f"{manifest['type']} {manifest['version']}")


if __name__ == "__main__":
    main()
